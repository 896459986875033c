// The notification-area icon, its popup menu and the two system-wide hot keys: showing and hiding
// the program with its open windows.
#pragma once

#include <string>

#include "app/desktop.h"
#include "ui/window_model.h"

namespace lanling {

inline constexpr HotKey kShowHotKey{'Z'};
inline constexpr HotKey kHideHotKey{'X'};

// The tray icon's tooltip (GBK).
[[nodiscard]] std::string TrayTooltip();

// Restores, centres and shows the main window and the small windows that exist; the menu then
// offers only "隐藏程序".
void ShowProgram(WindowLayer& layer);
// Hides them; the menu then offers only "显示程序".
void HideProgram(WindowLayer& layer);

// The identifiers the desktop gave the two hot keys (0 = not registered).
struct HotKeyIds {
  int show = 0;
  int hide = 0;
};

// Routes tray notifications (double-click shows, right click opens the menu at the cursor), the
// hot-key label's notices and the two show/hide menu items. `desktop` and `ids` must outlive
// the registration; `ids` may be filled in later, when the keys are registered.
void RegisterTrayHandlers(WindowLayer& layer, Desktop& desktop, const HotKeyIds& ids);

// Adds the tray icon (the main window's icon) and registers Alt+Z and Alt+X into `ids`.
void AddTrayAndHotKeys(const WindowLayer& layer, Desktop& desktop, HotKeyIds& ids);

}  // namespace lanling
