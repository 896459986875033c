// The program's start: the main window's creation (flags, version text, the disclaimer gate),
// its first activation (single-instance guard, tray icon, workers, hot keys), the welcome voice,
// and the small handlers of the main, disclaimer and sponsor windows.
#pragma once

#include <stop_token>
#include <string>

#include "app/app_context.h"

namespace lanling {

// The welcome sentence for `shop` (GBK); after a restart the restart sentence instead.
[[nodiscard]] std::string WelcomeText(std::string_view shop, bool restarted);

// Speaks the welcome (when enabled) and puts the restart key back to "0".
void WelcomeWorker(AppContext& app, std::stop_token stop);

void RegisterStartupHandlers(AppContext& app);

}  // namespace lanling
