// Showing and hiding the program from the tray icon, its menu and the two hot keys.
#include "app/tray_control.h"

#include <gtest/gtest.h>

#include "tests/app/app_fixture.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

namespace mw = main_window;

class TrayControlTest : public testing::AppTest {
 protected:
  TrayControlTest() {
    testing::AcceptDisclaimerInSettings();
    (void)ui().Open(kMainWindow, OpenMode::kModeless);
    // What the start-up's registration of Alt+Z and Alt+X gave back.
    app().state.show_hot_key = 10;
    app().state.hide_hot_key = 20;
  }

  [[nodiscard]] bool MenuOffers(bool show, bool hide) {
    return ui().IsMenuItemEnabled(mw::kShowProgramItem) == show &&
           ui().IsMenuItemEnabled(mw::kHideProgramItem) == hide;
  }
};

TEST_F(TrayControlTest, HideAndShowTakeTheSmallWindowsAlongAndToggleTheMenu) {
  EXPECT_TRUE(MenuOffers(true, true));  // both until the first show or hide
  ui().Open(kSponsorWindow, OpenMode::kModeless);
  ui().Open(kFeedbackWindow, OpenMode::kModeless);
  ui().SetMinimised(kMainWindow, true);

  ASSERT_TRUE(ui().Fire(mw::kHideProgramItem, Event::kClick));
  EXPECT_FALSE(ui().IsWindowVisible(kMainWindow));
  EXPECT_FALSE(ui().IsWindowVisible(kSponsorWindow));
  EXPECT_FALSE(ui().IsWindowVisible(kFeedbackWindow));
  EXPECT_TRUE(MenuOffers(true, false));
  EXPECT_FALSE(ui().Fire(mw::kHideProgramItem, Event::kClick));  // greyed: nothing happens

  ASSERT_TRUE(ui().Fire(mw::kShowProgramItem, Event::kClick));
  EXPECT_TRUE(ui().IsWindowVisible(kMainWindow));
  EXPECT_FALSE(ui().IsMinimised(kMainWindow));
  EXPECT_TRUE(ui().IsWindowVisible(kSponsorWindow));
  EXPECT_TRUE(ui().IsWindowVisible(kFeedbackWindow));
  EXPECT_FALSE(ui().IsOpen(kConfirmWindow));  // showing opens nothing
  EXPECT_TRUE(MenuOffers(false, true));
}

TEST_F(TrayControlTest, RestartNoticeStaysAsItIs) {
  ui().Open(kRestartNoticeWindow, OpenMode::kModeless);
  HideProgram(ui());
  EXPECT_TRUE(ui().IsWindowVisible(kRestartNoticeWindow));
  ui().Close(kRestartNoticeWindow);
}

TEST_F(TrayControlTest, TrayNotificationsAndHotKeys) {
  struct Case {
    Event event;
    std::int64_t param;
    bool visible_after;  // main window, starting hidden and minimised
    int menus_after;
  };
  const Case cases[] = {
      {Event::kTrayNotification, 1, false, 0},  // a single left click does nothing
      {Event::kTrayNotification, 3, false, 1},  // right click: the menu, nothing else
      {Event::kTrayNotification, 2, true, 0},   // double-click shows, even when minimised
      {Event::kHotKey, 10, true, 0},            // Alt+Z
      {Event::kHotKey, 99, false, 0},           // a stranger's identifier is ignored
      {Event::kHotKey, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    HideProgram(ui());
    ui().SetMinimised(kMainWindow, true);
    const int menus_before = platform().menus();
    const ControlId target =
        c.event == Event::kHotKey ? mw::kHotKeyReceiver : ControlId{kMainWindow, {}};
    ui().Fire(target, c.event, c.param);
    EXPECT_EQ(ui().IsWindowVisible(kMainWindow) && !ui().IsMinimised(kMainWindow),
              c.visible_after);
    EXPECT_EQ(platform().menus() - menus_before, c.menus_after);
  }
  ShowProgram(ui());
  ASSERT_TRUE(ui().Fire(mw::kHotKeyReceiver, Event::kHotKey, 20));  // Alt+X
  EXPECT_FALSE(ui().IsWindowVisible(kMainWindow));
}

TEST_F(TrayControlTest, RefusedHotKeyHasNoIdentifierToMatch) {
  app().state.hide_hot_key = 0;
  ShowProgram(ui());
  ui().Fire(mw::kHotKeyReceiver, Event::kHotKey, 0);
  EXPECT_TRUE(ui().IsWindowVisible(kMainWindow));
}

}  // namespace
}  // namespace lanling
