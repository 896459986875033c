/*
 * Shows and hides the main window together with its follower windows, and routes tray
 * notifications, hot-key notices and the two menu items to those two actions. ShowProgram and
 * HideProgram also flip which menu item is enabled, so the popup offers only the opposite action.
 */
#include "app/tray_control.h"

#include <array>
#include <string_view>

#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;

// The windows that follow the main window when it is shown or hidden; the restart notice and the
// update offer are left as they are.
constexpr std::array kFollowers{kDisclaimerWindow, kNoticeWindow, kSponsorWindow, kConfirmWindow,
                                kFeedbackWindow};

// These match the codes DesktopPorts fires for a left double-click and for a right click or
// context menu; a single left click, code 1, does nothing here.
constexpr std::int64_t kTrayDoubleClick = 2;
constexpr std::int64_t kTrayRightClick = 3;

}  // namespace

void ShowProgram(WindowLayer& layer) {
  layer.SetMenuItemEnabled(mw::kShowProgramItem, false);
  layer.SetMenuItemEnabled(mw::kHideProgramItem, true);
  // Restored from minimised before it is centred.
  layer.SetMinimised(kMainWindow, false);
  layer.Centre(kMainWindow);
  layer.SetWindowVisible(kMainWindow, true);
  for (std::string_view window : kFollowers) layer.SetWindowVisible(window, true);
}

void HideProgram(WindowLayer& layer) {
  layer.SetMenuItemEnabled(mw::kShowProgramItem, true);
  layer.SetMenuItemEnabled(mw::kHideProgramItem, false);
  layer.SetWindowVisible(kMainWindow, false);
  for (std::string_view window : kFollowers) layer.SetWindowVisible(window, false);
}

void RegisterTrayHandlers(AppContext& app) {
  WindowLayer& layer = app.ui();
  AppContext* shared = &app;
  layer.On({kMainWindow, {}}, Event::kTrayNotification, [shared](const EventArgs& args) {
    if (args.param == kTrayRightClick) {
      shared->ui().Activate(kMainWindow);
      shared->platform.tray.PopupMenu();
    } else if (args.param == kTrayDoubleClick) {
      ShowProgram(shared->ui());
    }
  });
  layer.On(mw::kHotKeyReceiver, Event::kHotKey, [shared](const EventArgs& args) {
    // A failed registration leaves an identifier of 0, so a 0 notice must not match either stored
    // key.
    if (args.param == 0) return;
    if (args.param == shared->state.show_hot_key.load()) ShowProgram(shared->ui());
    if (args.param == shared->state.hide_hot_key.load()) HideProgram(shared->ui());
  });
  layer.On(mw::kShowProgramItem, Event::kClick, [&layer](const EventArgs&) { ShowProgram(layer); });
  layer.On(mw::kHideProgramItem, Event::kClick, [&layer](const EventArgs&) { HideProgram(layer); });
}

}  // namespace lanling
