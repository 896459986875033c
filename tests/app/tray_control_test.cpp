// Showing and hiding the program from the tray icon, its menu and the two hot keys.
#include "app/tray_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/recording_media_player.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

namespace mw = main_window;

class RecordingDesktop final : public Desktop {
 public:
  bool AddTrayIcon(std::string_view icon, std::string_view tooltip) override {
    tray_icon = std::string(icon);
    tray_tooltip = std::string(tooltip);
    return true;
  }
  void RemoveTrayIcon() override { tray_icon.clear(); }
  void PopupMenu(std::string_view window) override { menus.emplace_back(window); }
  int RegisterHotKey(HotKey key) override {
    keys.push_back(key.letter);
    return key.letter == refused ? 0 : static_cast<int>(keys.size()) * 10;
  }
  MediaPlayer& Player() override { return player; }
  std::string ChooseFile(std::string_view) override { return {}; }
  void Quit(int code) override { quit_code = code; }

  std::string tray_icon, tray_tooltip;
  std::vector<std::string> menus;
  std::vector<char> keys;
  char refused = 0;
  int quit_code = -1;
  testing::RecordingMediaPlayer player;
};

class TrayControlTest : public ::testing::Test {
 protected:
  TrayControlTest() {
    ui_.Open(kMainWindow, OpenMode::kModeless);
    RegisterTrayHandlers(ui_, desktop_, ids_);
  }

  [[nodiscard]] bool MenuOffers(bool show, bool hide) const {
    return ui_.IsMenuItemEnabled(mw::kShowProgramItem) == show &&
           ui_.IsMenuItemEnabled(mw::kHideProgramItem) == hide;
  }

  WindowLayer ui_{ProgramWindows()};
  RecordingDesktop desktop_;
  HotKeyIds ids_;
};

TEST_F(TrayControlTest, IconAndHotKeysAreAddedWithTheProgramIcon) {
  AddTrayAndHotKeys(ui_, desktop_, ids_);
  EXPECT_EQ(desktop_.tray_icon, ui_.Definition(kMainWindow)->icon);
  EXPECT_EQ(desktop_.tray_tooltip, TrayTooltip());
  EXPECT_EQ(desktop_.keys, (std::vector<char>{'Z', 'X'}));
  EXPECT_EQ(ids_.show, 10);
  EXPECT_EQ(ids_.hide, 20);
}

TEST_F(TrayControlTest, HideAndShowTakeTheSmallWindowsAlongAndToggleTheMenu) {
  EXPECT_TRUE(MenuOffers(true, true));  // both until the first show or hide
  ui_.Open(kSponsorWindow, OpenMode::kModeless);
  ui_.Open(kFeedbackWindow, OpenMode::kModeless);
  ui_.SetMinimised(kMainWindow, true);

  ASSERT_TRUE(ui_.Fire(mw::kHideProgramItem, Event::kClick));
  EXPECT_FALSE(ui_.IsWindowVisible(kMainWindow));
  EXPECT_FALSE(ui_.IsWindowVisible(kSponsorWindow));
  EXPECT_FALSE(ui_.IsWindowVisible(kFeedbackWindow));
  EXPECT_TRUE(MenuOffers(true, false));
  EXPECT_FALSE(ui_.Fire(mw::kHideProgramItem, Event::kClick));  // greyed: nothing happens

  ASSERT_TRUE(ui_.Fire(mw::kShowProgramItem, Event::kClick));
  EXPECT_TRUE(ui_.IsWindowVisible(kMainWindow));
  EXPECT_FALSE(ui_.IsMinimised(kMainWindow));
  EXPECT_TRUE(ui_.IsWindowVisible(kSponsorWindow));
  EXPECT_TRUE(ui_.IsWindowVisible(kFeedbackWindow));
  EXPECT_FALSE(ui_.IsOpen(kConfirmWindow));  // showing opens nothing
  EXPECT_TRUE(MenuOffers(false, true));
}

TEST_F(TrayControlTest, RestartNoticeStaysAsItIs) {
  ui_.Open(kRestartNoticeWindow, OpenMode::kModeless);
  HideProgram(ui_);
  EXPECT_TRUE(ui_.IsWindowVisible(kRestartNoticeWindow));
}

TEST_F(TrayControlTest, TrayNotificationsAndHotKeys) {
  AddTrayAndHotKeys(ui_, desktop_, ids_);
  ui_.SetMinimised(kMainWindow, true);

  struct Case {
    Event event;
    std::int64_t param;
    bool visible_after;  // main window, starting hidden
    std::size_t menus_after;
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
    HideProgram(ui_);
    ui_.SetMinimised(kMainWindow, true);
    desktop_.menus.clear();
    const ControlId target =
        c.event == Event::kHotKey ? mw::kHotKeyReceiver : ControlId{kMainWindow, {}};
    ui_.Fire(target, c.event, c.param);
    EXPECT_EQ(ui_.IsWindowVisible(kMainWindow) && !ui_.IsMinimised(kMainWindow), c.visible_after);
    EXPECT_EQ(desktop_.menus.size(), c.menus_after);
  }
  ShowProgram(ui_);
  ASSERT_TRUE(ui_.Fire(mw::kHotKeyReceiver, Event::kHotKey, 20));  // Alt+X
  EXPECT_FALSE(ui_.IsWindowVisible(kMainWindow));
}

TEST_F(TrayControlTest, RefusedHotKeyGetsNoIdentifier) {
  desktop_.refused = 'X';
  AddTrayAndHotKeys(ui_, desktop_, ids_);
  EXPECT_EQ(ids_.hide, 0);
  ShowProgram(ui_);
  ui_.Fire(mw::kHotKeyReceiver, Event::kHotKey, 0);
  EXPECT_TRUE(ui_.IsWindowVisible(kMainWindow));
}

}  // namespace
}  // namespace lanling
