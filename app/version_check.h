// The version check: the maker's version page names the newest version and its download address;
// the main window's notice line tells the result and offers the download through UpdateWindow.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "app/app_context.h"

namespace lanling {

// True when a HEAD request to `url` is answered with status 200.
[[nodiscard]] bool HeadProbe(std::string_view url, std::stop_token stop = {});

// The two fragments of a version page (GBK).
[[nodiscard]] VersionInfo ReadVersionPage(std::string_view page);

// Runs once, on the start-up worker.
void CheckVersion(AppContext& app, std::stop_token stop = {});

// The download button of MainWindow and the buttons of UpdateWindow.
void RegisterVersionHandlers(AppContext& app);

}  // namespace lanling
