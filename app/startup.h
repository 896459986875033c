// The program's start: the main window's creation (flags, version text, the disclaimer gate),
// its first activation (single-instance guard, tray icon, workers, hot keys), the welcome voice,
// and the small handlers of the main, disclaimer and sponsor windows.
#pragma once

#include <stop_token>
#include <string>

#include "app/app_context.h"

namespace lanling {

// The tray icon's tooltip: the program's name, and below it the forwarding line when there is one.
[[nodiscard]] std::string TrayTooltip(std::string_view forward_line);

// The welcome sentence for `shop` (GBK); after a restart the restart sentence instead.
[[nodiscard]] std::string WelcomeText(std::string_view shop, bool restarted);

// Whether this run was started by a restart: reads the restart key and puts it back to "0".
// Read once, before anything of this run can ask for the next restart and set the key again.
[[nodiscard]] bool TakeRestartHandOver();

// Speaks the welcome (when enabled), or the restart sentence after a restart.
void WelcomeWorker(AppContext& app, std::stop_token stop, bool restarted);

void RegisterStartupHandlers(AppContext& app);

}  // namespace lanling
