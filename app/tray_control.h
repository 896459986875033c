// The notification-area icon's clicks, its popup menu and the two system-wide hot keys: showing
// and hiding the program with its open windows.
#pragma once

#include "app/app_context.h"
#include "ui/window_model.h"

namespace lanling {

// Restores, centres and shows the main window and the small windows that exist; the menu then
// offers only "隐藏程序".
void ShowProgram(WindowLayer& layer);
// Hides them; the menu then offers only "显示程序".
void HideProgram(WindowLayer& layer);

// Routes tray notifications (double-click shows, right click opens the menu at the pointer), the
// hot-key label's notices (the identifiers the start-up registered) and the two menu items.
void RegisterTrayHandlers(AppContext& app);

}  // namespace lanling
