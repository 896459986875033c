/*
 * Checks the program's window tables from ProgramWindows against what the program's code relies
 * on, and the first state a WindowLayer built from them shows. FindDef and IsMenuItem search the
 * tables directly by window and item name. The other tests open windows in a WindowLayer and read
 * back the state it built. Expected texts are written in UTF-8 and passed through Gbk or _gbk
 * before comparing, because the layer returns GBK bytes.
 */
#include "ui/window_definitions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/text/gbk.h"
#include "support/text/text.h"
#include "ui/dialog_windows.h"
#include "ui/feedback_window.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

// Finds the first control with the given name in a window with the given name, and returns nullptr
// when either is absent. A window that matches but lacks the control does not end the search;
// later windows are still tried.
const ControlDef* FindDef(ControlId id) {
  for (const WindowDef& window : ProgramWindows()) {
    if (window.name != id.window) continue;
    for (const ControlDef& control : window.controls) {
      if (control.name == id.control) return &control;
    }
  }
  return nullptr;
}

// Does the same search over menu items. Menu items are not ControlDefs, so FindDef never finds
// them, even though both are addressed by a ControlId.
bool IsMenuItem(ControlId id) {
  for (const WindowDef& window : ProgramWindows()) {
    if (window.name != id.window) continue;
    for (const MenuItemDef& item : window.menu) {
      if (item.name == id.control) return true;
    }
  }
  return false;
}

TEST(WindowDefinitions, EveryNamedControlExistsWithTheKindItsRoleNeeds) {
  using enum ControlKind;
  namespace mw = main_window;
  namespace fw = feedback_window;
  // These two windows expose control sets with the same member names (message, countdown, seconds,
  // timer and two buttons), so their members are checked entry by entry in the same way.
  const auto notice = notice_window::kControls;
  const auto restart = restart_notice_window::kControls;
  struct Case {
    ControlId id;
    ControlKind kind;
  };
  // Pairs each named control with the kind that the code driving it needs. A name missing from its
  // table fails the ASSERT, which ends the whole test at the first missing name.
  const Case cases[] = {
      {mw::kTitle, kLabel},
      {mw::kMinimiseButton, kImageButton},
      {mw::kCloseButton, kImageButton},
      {mw::kQrPicture, kPictureBox},
      {mw::kQrBadge, kImageButton},
      {mw::kMediaPlayer, kMediaPlayer},
      {mw::kLoadingPicture, kPictureBox},
      {mw::kStatusLine, kLabel},
      {mw::kCountdown, kLabel},
      {mw::kNickname, kLabel},
      {mw::kSummary, kLabel},
      {mw::kSummaryEnd, kLabel},
      {mw::kPaymentList, kListView},
      {mw::kVoiceOn, kImageButton},
      {mw::kVoiceOff, kImageButton},
      {mw::kVoiceCaption, kLabel},
      {mw::kRecordOn, kImageButton},
      {mw::kRecordOff, kImageButton},
      {mw::kRecordCaption, kLabel},
      {mw::kPaymentCount, kLabel},
      {mw::kSettingsButton, kImageButton},
      {mw::kFeedbackButton, kImageButton},
      {mw::kReloginButton, kImageButton},
      {mw::kSponsorButton, kImageButton},
      {mw::kNoticeLine, kTransparentLabel},
      {mw::kUpdateButton, kImageButton},
      {mw::kVersionLabel, kTransparentLabel},
      {mw::kNetworkState, kTransparentLabel},
      {mw::kOnlineTime, kTransparentLabel},
      {mw::kBrowser, kWebBrowser},
      {mw::kHotKeyReceiver, kLabel},
      {mw::kOnlineTimer, kTimer},
      {mw::kInstanceListener, kServerSocket},
      {mw::kInstanceProbe, kClientSocket},
      {disclaimer_window::kHeading, kLabel},
      {disclaimer_window::kAgreeBox, kCheckBox},
      {disclaimer_window::kAgreeCaption, kLabel},
      {disclaimer_window::kStartButton, kImageButton},
      {disclaimer_window::kCloseButton, kImageButton},
      {disclaimer_window::kLoadingPicture, kPictureBox},
      {notice.message, kTransparentLabel},
      {notice.countdown, kLabel},
      {notice.seconds, kLabel},
      {notice.timer, kTimer},
      {notice.confirm_button, kImageButton},
      {notice.close_button, kImageButton},
      {restart.message, kTransparentLabel},
      {restart.countdown, kLabel},
      {restart.seconds, kLabel},
      {restart.timer, kTimer},
      {restart.confirm_button, kImageButton},
      {restart.close_button, kImageButton},
      {confirm_window::kQuestion, kTransparentLabel},
      {confirm_window::kOkButton, kImageButton},
      {confirm_window::kCancelButton, kImageButton},
      {confirm_window::kCloseButton, kImageButton},
      {update_window::kVersionText, kLabel},
      {update_window::kMessage, kTransparentLabel},
      {update_window::kDownloadButton, kImageButton},
      {update_window::kCancelButton, kImageButton},
      {update_window::kCloseButton, kImageButton},
      {sponsor_window::kCloseButton, kImageButton},
      {fw::kSuggestionRadio, kRadioButton},
      {fw::kErrorRadio, kRadioButton},
      {fw::kCountdownNote, kLabel},
      {fw::kContentEdit, kEditBox},
      {fw::kScrollBarPicture, kPictureBox},
      {fw::kAttachmentPath, kLabel},
      {fw::kBrowseButton, kPushButton},
      {fw::kRemoveButton, kPushButton},
      {fw::kAttachmentSize, kLabel},
      {fw::kCharactersLeft, kLabel},
      {fw::kMailStatus, kLabel},
      {fw::kContactEdit, kEditBox},
      {fw::kSendButton, kImageButton},
      {fw::kCloseButton, kImageButton},
      {fw::kCrossButton, kImageButton},
      {fw::kSpinner, kPictureBox},
      {fw::kReconnectTimer, kTimer},
      {fw::kFileDialog, kFileDialog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id.window) + " " + std::string(c.id.control));
    const ControlDef* def = FindDef(c.id);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->kind, c.kind);
  }
  // These four ids name entries of the main window's menu table, not controls, so they are checked
  // with IsMenuItem instead of FindDef.
  for (ControlId item :
       {mw::kShowProgramItem, mw::kHideProgramItem, mw::kForceRestartItem, mw::kForceCloseItem}) {
    EXPECT_TRUE(IsMenuItem(item)) << item.control;
  }
}

TEST(WindowDefinitions, TablesAreConsistent) {
  // Window names must be unique across the program, and control names must be unique within each
  // window.
  std::set<std::string_view> windows;
  for (const WindowDef& window : ProgramWindows()) {
    SCOPED_TRACE(std::string(window.name));
    EXPECT_TRUE(windows.insert(window.name).second);
    std::set<std::string_view> names;
    for (const ControlDef& control : window.controls) {
      SCOPED_TRACE(std::string(control.name));
      EXPECT_TRUE(names.insert(control.name).second) << "name used twice";
      // A parent, when one is given, must name a control of the same window, and that control must
      // be a picture box.
      if (!control.parent.empty()) {
        const ControlDef* parent = FindDef({window.name, control.parent});
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(parent->kind, ControlKind::kPictureBox);
      }
      // Whatever reaches past the client area is hidden: it is never seen.
      const bool inside = control.left + control.width <= window.width &&
                          control.top + control.height <= window.height;
      if (!inside) {
        EXPECT_FALSE(control.visible);
      }
    }
    // A ControlId can name either a control or a menu item, so a shared name would make an id
    // ambiguous.
    for (const MenuItemDef& item : window.menu) {
      EXPECT_FALSE(names.contains(item.name)) << "menu item shares a control name";
    }
  }
  // Exactly eight windows: the same eight that WindowsOpenAsTheProgramUsesThem lists.
  EXPECT_EQ(windows.size(), 8u);
}

TEST(WindowDefinitions, WindowsOpenAsTheProgramUsesThem) {
  WindowLayer layer(ProgramWindows());
  struct Case {
    std::string_view name;
    int width;
    int height;
    OpenMode opened_as;
    bool stays_on_top;
  };
  // Gives the size from the table, the mode the program opens each window in, and whether it
  // starts on top.
  const Case cases[] = {
      {kMainWindow, 579, 613, OpenMode::kModeless, false},
      {kDisclaimerWindow, 406, 223, OpenMode::kModal, true},
      {kNoticeWindow, 418, 168, OpenMode::kModal, true},
      {kSponsorWindow, 590, 422, OpenMode::kModeless, false},
      {kConfirmWindow, 418, 168, OpenMode::kModal, true},
      {kFeedbackWindow, 560, 380, OpenMode::kModeless, false},
      {kRestartNoticeWindow, 418, 168, OpenMode::kModal, true},
      {kUpdateWindow, 418, 168, OpenMode::kModal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const WindowDef* def = layer.Definition(c.name);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->width, c.width);
    EXPECT_EQ(def->height, c.height);
    EXPECT_EQ(def->opened_as, c.opened_as);
    // Every window is opened modeless here, whatever the table says, because a modal Open blocks
    // until the window closes. Stays-on-top is read after Open because window state is only held
    // for open windows.
    layer.Open(c.name, OpenMode::kModeless);
    EXPECT_EQ(layer.StaysOnTop(c.name), c.stays_on_top);
  }
  // The sponsor window is the one window placed at a fixed spot, 50,50, instead of centred.
  const WindowDef* sponsor = layer.Definition(kSponsorWindow);
  EXPECT_FALSE(sponsor->centred);
  EXPECT_EQ(sponsor->left, 50);
  EXPECT_EQ(sponsor->top, 50);
  // The stored title goes through Gbk and back to UTF-8, so that it can be compared with a UTF-8
  // literal, including the two spaces.
  EXPECT_EQ(GbkToUtf8(Gbk(layer.Definition(kDisclaimerWindow)->title)), "岚铃  --- 免责声明");
  // The menu has four items; the first and last are checked by name to pin the order.
  ASSERT_EQ(layer.Definition(kMainWindow)->menu.size(), 4u);
  EXPECT_EQ(layer.Definition(kMainWindow)->menu[0].name, "显示程序");
  EXPECT_EQ(layer.Definition(kMainWindow)->menu[3].name, "强制关闭");
}

TEST(WindowDefinitions, MainWindowStartsAsTheShopOwnerFirstSeesIt) {
  namespace mw = main_window;
  WindowLayer layer(ProgramWindows());
  layer.Open(kMainWindow, OpenMode::kModeless);

  struct TextCase {
    ControlId id;
    std::string_view utf8;
    Rgb color;
  };
  // Gives each label's text and colour right after opening. An empty string means the table gives
  // that label no text.
  const TextCase texts[] = {
      {mw::kTitle, "岚铃", kWhite},
      {mw::kStatusLine, "正在获取二维码", kGreen},
      {mw::kCountdown, "", kGrey},
      {mw::kSummaryEnd, "", kGreen},
      {mw::kVoiceCaption, "收款语音提醒", kTeal},
      {mw::kRecordCaption, "自动保存记录", kTeal},
      {mw::kPaymentCount, "共计收款订单：0 笔 ", kTeal},
      {mw::kNetworkState, "联网：检测中", kGrey},
      {mw::kOnlineTime, "", kTeal},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(std::string(c.id.control));
    EXPECT_EQ(layer.Text(c.id), Gbk(c.utf8));
    EXPECT_EQ(layer.TextColor(c.id), c.color);
  }

  // The on-pictures of both switches start shown and the off-pictures start hidden. The QR
  // picture, its badge and the browser start hidden.
  for (ControlId shown : {mw::kVoiceOn, mw::kRecordOn, mw::kLoadingPicture, mw::kReloginButton}) {
    EXPECT_TRUE(layer.IsVisible(shown)) << shown.control;
  }
  for (ControlId hidden : {mw::kVoiceOff, mw::kRecordOff, mw::kQrPicture, mw::kQrBadge,
                           mw::kUpdateButton, mw::kHotKeyReceiver, mw::kBrowser}) {
    EXPECT_FALSE(layer.IsVisible(hidden)) << hidden.control;
  }
  // The switch helpers derive their state from which picture is shown, as the swap below shows.
  EXPECT_TRUE(mw::VoiceSwitchOn(layer));
  EXPECT_TRUE(mw::RecordSwitchOn(layer));
  EXPECT_EQ(layer.CursorOf(mw::kQrPicture), Cursor::kHand);
  // Interval 0 means the online timer starts stopped, and a stopped timer's ticks reach no
  // handler.
  EXPECT_EQ(layer.Interval(mw::kOnlineTimer), 0);
  EXPECT_EQ(layer.Position(mw::kFeedbackButton), (Point{429, 230}));

  // Off-pictures sit exactly under the on-pictures, so a switch swaps in place.
  EXPECT_EQ(layer.Position(mw::kVoiceOn), layer.Position(mw::kVoiceOff));
  EXPECT_EQ(layer.Position(mw::kRecordOn), layer.Position(mw::kRecordOff));
  // Hiding the on-picture and showing the off-picture turns only the voice switch off; the record
  // switch is untouched.
  layer.Hide(mw::kVoiceOn);
  layer.Show(mw::kVoiceOff);
  EXPECT_FALSE(mw::VoiceSwitchOn(layer));
  EXPECT_TRUE(mw::RecordSwitchOn(layer));
}

TEST(WindowDefinitions, PaymentListHasSixColumnsTwoOfThemHidden) {
  const ControlDef* list = FindDef(main_window::kPaymentList);
  ASSERT_NE(list, nullptr);
  struct Column {
    std::string_view caption;
    int width;
  };
  // A width of 0 hides a column. Its cells are still stored and readable.
  const Column expected[] = {{"订单", 55}, {"收款到账时间", 140}, {"留言", 0},
                             {"对码", 0},  {"收款状态", 85},      {"收款金额", 97}};
  ASSERT_EQ(list->columns.size(), std::size(expected));
  for (std::size_t i = 0; i < list->columns.size(); ++i) {
    EXPECT_EQ(list->columns[i].caption, expected[i].caption);
    EXPECT_EQ(list->columns[i].width, expected[i].width);
  }
  // The column index constants the payment code uses must land on these captions, so reordering
  // the table's columns fails here.
  EXPECT_EQ(list->columns[main_window::kMatchCodeColumn].caption, "对码");
  EXPECT_EQ(list->columns[main_window::kRemarkColumn].caption, "留言");
  EXPECT_EQ(list->columns[main_window::kAmountColumn].caption, "收款金额");

  WindowLayer layer(ProgramWindows());
  layer.Open(kMainWindow, OpenMode::kModeless);
  // A row given four values on a six-column list is padded to six cells. The fourth value lands at
  // kMatchCodeColumn, which is index 3, the 对码 column.
  const int row =
      layer.AppendRow(main_window::kPaymentList, {"#1", "2018-6-12 10:40:30", "", "1528771230"});
  EXPECT_EQ(layer.Cell(main_window::kPaymentList, row, main_window::kMatchCodeColumn),
            "1528771230");
  EXPECT_EQ(layer.Rows(main_window::kPaymentList)[0].size(), 6u);
}

TEST(WindowDefinitions, SmallWindowsStartAsTheirHandlersExpect) {
  WindowLayer layer(ProgramWindows());
  // These three windows are opened modeless so that none of the Open calls blocks.
  for (std::string_view window : {kDisclaimerWindow, kNoticeWindow, kFeedbackWindow}) {
    layer.Open(window, OpenMode::kModeless);
  }
  // The start button stays disabled until the agree box is ticked, and the box starts unticked.
  EXPECT_FALSE(layer.IsEnabled(disclaimer_window::kStartButton));
  EXPECT_FALSE(layer.IsChecked(disclaimer_window::kAgreeBox));
  EXPECT_FALSE(layer.IsVisible(disclaimer_window::kLoadingPicture));
  EXPECT_EQ(layer.Text(disclaimer_window::kAgreeCaption), "我同意"_gbk);
  EXPECT_FALSE(layer.IsVisible(notice_window::kControls.seconds));
  EXPECT_EQ(layer.Interval(notice_window::kControls.timer), 0);
  EXPECT_TRUE(layer.IsChecked(feedback_window::kSuggestionRadio));
  EXPECT_FALSE(layer.IsChecked(feedback_window::kErrorRadio));
  // Compared without Gbk, because ASCII digits are the same bytes in GBK.
  EXPECT_EQ(layer.Text(feedback_window::kCharactersLeft), "2000");
  EXPECT_EQ(layer.Text(feedback_window::kBrowseButton), "浏览上传"_gbk);
  EXPECT_EQ(layer.Text(feedback_window::kFileDialog), "请选择图片文件上传"_gbk);
  EXPECT_FALSE(layer.IsVisible(feedback_window::kSendButton));
  // The edit box's limit must equal the byte limit the feedback code itself uses.
  EXPECT_EQ(FindDef(feedback_window::kContentEdit)->max_length, feedback_window::kContentMaxBytes);
}

TEST(WindowDefinitions, TitleTextsShareThePrefixAndSuffix) {
  using enum main_window::TitleState;
  // Each title is the same prefix, two spaces and dashes, followed by a bracketed state word.
  // TitleText returns it as GBK.
  const std::pair<main_window::TitleState, std::string_view> cases[] = {
      {kNotScanned, "岚铃  -- [ 未扫描 ]"}, {kScanned, "岚铃  -- [ 已扫描 ]"},
      {kLoggingIn, "岚铃  -- [ 登录中 ]"},  {kOnline, "岚铃  -- [ 在线中 ]"},
      {kNetworkUp, "岚铃  -- [ 已联网 ]"},  {kNetworkDown, "岚铃  -- [ 未联网 ]"},
      {kDropped, "岚铃  -- [ 已掉线 ]"},    {kRestarting, "岚铃  -- [ 重启中 ]"},
      {kClosing, "岚铃  -- [ 关闭中 ]"},
  };
  for (const auto& [state, utf8] : cases) {
    EXPECT_EQ(main_window::TitleText(state), Gbk(utf8));
  }
}

}  // namespace
}  // namespace lanling
