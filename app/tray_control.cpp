#include "app/tray_control.h"

#include <array>
#include <string_view>

#include "support/text/gbk.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;

// The windows that follow the main window when it is shown or hidden; the restart notice and the
// update offer are left as they are.
constexpr std::array kFollowers{kDisclaimerWindow, kNoticeWindow, kSponsorWindow, kConfirmWindow,
                                kFeedbackWindow};

constexpr std::int64_t kTrayDoubleClick = 2;
constexpr std::int64_t kTrayRightClick = 3;

}  // namespace

std::string TrayTooltip() { return Gbk("岚铃--BY:栖木"); }

void ShowProgram(WindowLayer& layer) {
  layer.SetMenuItemEnabled(mw::kShowProgramItem, false);
  layer.SetMenuItemEnabled(mw::kHideProgramItem, true);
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

void RegisterTrayHandlers(WindowLayer& layer, Desktop& desktop, const HotKeyIds& ids) {
  layer.On({kMainWindow, {}}, Event::kTrayNotification,
           [&layer, &desktop](const EventArgs& args) {
             if (args.param == kTrayRightClick) {
               layer.Activate(kMainWindow);
               desktop.PopupMenu(kMainWindow);
             } else if (args.param == kTrayDoubleClick) {
               ShowProgram(layer);
             }
           });
  layer.On(mw::kHotKeyReceiver, Event::kHotKey, [&layer, &ids](const EventArgs& args) {
    if (args.param == 0) return;
    if (args.param == ids.show) ShowProgram(layer);
    if (args.param == ids.hide) HideProgram(layer);
  });
  layer.On(mw::kShowProgramItem, Event::kClick, [&layer](const EventArgs&) { ShowProgram(layer); });
  layer.On(mw::kHideProgramItem, Event::kClick, [&layer](const EventArgs&) { HideProgram(layer); });
}

void AddTrayAndHotKeys(const WindowLayer& layer, Desktop& desktop, HotKeyIds& ids) {
  desktop.AddTrayIcon(layer.Definition(kMainWindow)->icon, TrayTooltip());
  ids.show = desktop.RegisterHotKey(kShowHotKey);
  ids.hide = desktop.RegisterHotKey(kHideHotKey);
}

}  // namespace lanling
