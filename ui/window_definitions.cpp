/*
 * Describes every window and its controls as constexpr tables. WindowLayer reads these tables when
 * it is built and keeps pointers into them for its whole life. Each ControlDef gives a control's
 * name, kind, place and size, first visibility and enabled state, colours, font, picture and, for
 * a list view, its columns. Each WindowDef groups one window's size, background, frame settings,
 * menu and controls. Control names are unique only within a window, so several tables reuse a name
 * such as a timer's, and code addresses controls by window and name together. WindowLayer keeps
 * control states in table order and finds a control by scanning for the first row with a matching
 * name.
 */
#include "ui/window_definitions.h"

#include <array>

namespace lanling {
namespace {

using enum ControlKind;
// Short local aliases for enum values keep each table row compact. kCentre and kRightAligned are
// the two non-default alignments the tables use. kHandCursor is set only on the main window's QR
// picture box, and the WindowLayer constructor copies it into that control's starting cursor.
constexpr Align kCentre = Align::kCenter;
// Right alignment is used for the payment count and online time on the main window, for the
// countdown label of the shared notice layout, and for two labels of the feedback window.
constexpr Align kRightAligned = Align::kRight;
// main_window.h describes a double-click on the picture box that carries this cursor as the way to
// refresh the QR code.
constexpr Cursor kHandCursor = Cursor::kHand;

// Pictures shared by several windows.
constexpr std::string_view kDialogCross = "dialog_close.png";  // 33 x 33, cross on green
// kDialogCross closes the disclaimer, notice, confirm and update layouts, each time at 33 x 33
// against the top edge. kSmallCross closes the main, sponsor and feedback windows at 24 x 24. Each
// sits at the right of its window: the main window's close button, for example, spans left 553 to
// 577 in a window 579 wide.
constexpr std::string_view kSmallCross = "main_close.png";     // 24 x 24, cross on green

// Tables keep one control per row, as the window layouts are written.
// clang-format off

// ---- MainWindow ---------------------------------------------------------------------------

constexpr std::array<ListColumnDef, 6> kPaymentColumns{{
    {"订单", 55},
    {"收款到账时间", 140},
    {"留言", 0},
    {"对码", 0},
    {"收款状态", 85},
    {"收款金额", 97},
}};

// These item names double as the control names that main_window.h addresses: kShowProgramItem,
// kHideProgramItem, kForceRestartItem and kForceCloseItem. Only MainWindow carries a menu.
// WindowLayer copies each item's enabled flag into the live state at every open, and Fire ignores
// a click on an item whose flag is off.
constexpr std::array<MenuItemDef, 4> kMainMenu{{
    {"显示程序"},
    {"隐藏程序"},
    {"强制重启"},
    {"强制关闭"},
}};

// Several controls come in pairs that share one place, with exactly one of each pair visible. The
// voice and record switches each have an on and an off button at the same spot, and VoiceSwitchOn
// and RecordSwitchOn read only whether the on button is visible. The loading picture starts
// visible and the QR picture hidden until a code arrives. The badge and the media player name the
// QR picture box as their parent. The list's column widths add up to 377, inside its width of 395.
// Timers and sockets carry no place.
constexpr std::array kMainControls{
    ControlDef{.name = "标签6", .kind = kLabel, .left = 32, .top = 0, .width = 280, .height = 34,
               .text = "岚铃", .text_color = kWhite, .back_color = 0x2D9780, .font = {kYaHei, -12}},
    ControlDef{.name = "图形按钮1", .kind = kImageButton, .left = 528, .top = 3, .width = 24,
               .height = 24, .picture = "main_minimise.png"},
    ControlDef{.name = "图形按钮2", .kind = kImageButton, .left = 553, .top = 3, .width = 24,
               .height = 24, .picture = kSmallCross},
    ControlDef{.name = "图片框1", .kind = kPictureBox, .left = 21, .top = 40, .width = 99,
               .height = 99, .visible = false, .cursor = kHandCursor},
    ControlDef{.name = "图形按钮9", .kind = kImageButton, .parent = "图片框1", .left = 83,
               .top = 84, .width = 15, .height = 15, .visible = false, .back_color = kWhite,
               .picture = "qr_badge_tick.png"},
    ControlDef{.name = "媒体播放1", .kind = kMediaPlayer, .parent = "图片框1", .left = 106,
               .top = 7, .width = 32, .height = 32, .visible = false},
    ControlDef{.name = "图片框3", .kind = kPictureBox, .left = 51, .top = 76, .width = 40,
               .height = 24, .picture = kSpinnerPicture},
    ControlDef{.name = "标签1", .kind = kLabel, .left = 125, .top = 39, .width = 327, .height = 24,
               .text = "正在获取二维码", .text_color = kGreen, .back_color = kWhite,
               .align = kCentre},
    ControlDef{.name = "标签3", .kind = kLabel, .left = 452, .top = 39, .width = 108, .height = 24,
               .text_color = kGrey, .back_color = kWhite, .align = kCentre},
    ControlDef{.name = "标签2", .kind = kLabel, .left = 171, .top = 82, .width = 279, .height = 24,
               .text_color = kGrey, .back_color = kWhite, .font = {kYaHei, -13}},
    ControlDef{.name = "标签4", .kind = kLabel, .left = 129, .top = 112, .width = 287, .height = 24,
               .text_color = kGrey, .back_color = 0xF7F7F7, .align = kCentre,
               .font = {kYaHei, -13}},
    ControlDef{.name = "标签7", .kind = kLabel, .left = 416, .top = 112, .width = 143, .height = 24,
               .text_color = kGreen, .back_color = 0xF7F7F7, .align = kCentre,
               .font = {kYaHei, -13}},
    ControlDef{.name = "超级列表框1", .kind = kListView, .left = 21, .top = 191, .width = 395,
               .height = 253, .text_color = kTeal, .back_color = kWhite,
               .style = kNoColumnHeader | kGridLines | kFullRowSelect | kSingleSelection |
                        kShowSelectionAlways | kNoBorder,
               .font = {kYaHei, -12},
               .columns = kPaymentColumns},
    ControlDef{.name = "图形按钮5", .kind = kImageButton, .left = 25, .top = 448, .width = 33,
               .height = 20, .picture = "switch_on.png"},
    ControlDef{.name = "图形按钮6", .kind = kImageButton, .left = 25, .top = 448, .width = 33,
               .height = 20, .visible = false, .picture = "switch_off.png"},
    ControlDef{.name = "标签8", .kind = kLabel, .left = 61, .top = 445, .width = 79, .height = 25,
               .text = "收款语音提醒", .text_color = kTeal, .back_color = kWhite},
    ControlDef{.name = "图形按钮7", .kind = kImageButton, .left = 150, .top = 448, .width = 33,
               .height = 20, .picture = "switch_on.png"},
    ControlDef{.name = "图形按钮8", .kind = kImageButton, .left = 150, .top = 448, .width = 33,
               .height = 20, .visible = false, .picture = "switch_off.png"},
    ControlDef{.name = "标签9", .kind = kLabel, .left = 186, .top = 445, .width = 79, .height = 25,
               .text = "自动保存记录", .text_color = kTeal, .back_color = kWhite},
    ControlDef{.name = "标签10", .kind = kLabel, .left = 270, .top = 445, .width = 146,
               .height = 24, .text = "共计收款订单：0 笔 ", .text_color = kTeal,
               .back_color = kWhite, .align = kRightAligned},
    ControlDef{.name = "图形按钮13", .kind = kImageButton, .left = 429, .top = 197, .width = 127,
               .height = 25, .picture = "main_settings.png"},
    ControlDef{.name = "图形按钮12", .kind = kImageButton, .left = 429, .top = 230, .width = 127,
               .height = 25, .picture = "main_feedback.png"},
    ControlDef{.name = "图形按钮14", .kind = kImageButton, .left = 429, .top = 264, .width = 127,
               .height = 25, .picture = "main_relogin.png"},
    ControlDef{.name = "图形按钮4", .kind = kImageButton, .left = 429, .top = 446, .width = 129,
               .height = 22, .picture = "main_sponsor.png"},
    ControlDef{.name = "透明标签4", .kind = kTransparentLabel, .left = 60, .top = 492, .width = 354,
               .height = 27, .text_color = kGrey},
    ControlDef{.name = "图形按钮3", .kind = kImageButton, .left = 453, .top = 493, .width = 80,
               .height = 24, .visible = false, .picture = "main_update.png"},
    ControlDef{.name = "透明标签5", .kind = kTransparentLabel, .left = 32, .top = 522,
               .width = 528, .height = 20, .visible = false, .text_color = kTeal,
               .align = kCentre},
    ControlDef{.name = "透明标签1", .kind = kTransparentLabel, .left = 20, .top = 588, .width = 155,
               .height = 20, .text_color = kTeal},
    ControlDef{.name = "透明标签2", .kind = kTransparentLabel, .left = 180, .top = 588, .width = 96,
               .height = 20, .text = "联网：检测中", .text_color = kGrey, .align = kCentre},
    ControlDef{.name = "透明标签3", .kind = kTransparentLabel, .left = 351, .top = 588,
               .width = 210, .height = 20, .text_color = kTeal, .align = kRightAligned},
    // Outside the client area: never seen.
    ControlDef{.name = "超文本浏览框1", .kind = kWebBrowser, .left = 800, .top = 522, .width = 99,
               .height = 30, .visible = false},
    ControlDef{.name = "标签5", .kind = kLabel, .left = 588, .top = 489, .width = 108, .height = 39,
               .visible = false},
    ControlDef{.name = "时钟1", .kind = kTimer, .visible = false},
    ControlDef{.name = "服务器1", .kind = kServerSocket, .visible = false},
    ControlDef{.name = "客户1", .kind = kClientSocket, .visible = false},
};

// ---- DisclaimerWindow ---------------------------------------------------------------------

constexpr std::array kDisclaimerControls{
    ControlDef{.name = "标签4", .kind = kLabel, .left = 160, .top = 37, .width = 85, .height = 20,
               .text = "软件免责声明：", .text_color = kGrey, .back_color = kWhite},
    ControlDef{.name = "选择框1", .kind = kCheckBox, .left = 16, .top = 185, .width = 62, .height = 16},
    ControlDef{.name = "标签3", .kind = kLabel, .left = 36, .top = 180, .width = 78, .height = 24,
               .text = "我同意", .text_color = kTeal, .back_color = kWhite},
    ControlDef{.name = "图形按钮2", .kind = kImageButton, .left = 310, .top = 183, .width = 80,
               .height = 32, .enabled = false, .picture = "disclaimer_start.png"},
    ControlDef{.name = "图形按钮1", .kind = kImageButton, .left = 373, .top = 0, .width = 33,
               .height = 33, .picture = kDialogCross},
    ControlDef{.name = "图片框3", .kind = kPictureBox, .left = 331, .top = 183, .width = 40,
               .height = 24, .visible = false, .picture = kSpinnerPicture},
};

// ---- NoticeWindow and RestartNoticeWindow (one layout) ------------------------------------

constexpr std::array kNoticeControls{
    ControlDef{.name = "透明标签1", .kind = kTransparentLabel, .left = 83, .top = 72, .width = 320,
               .height = 48, .style = kWrap},
    ControlDef{.name = "标签1", .kind = kLabel, .left = 193, .top = 140, .width = 96, .height = 16,
               .text_color = kGrey, .back_color = kWhite, .align = kRightAligned, .style = kWrap},
    ControlDef{.name = "标签2", .kind = kLabel, .left = 112, .top = 120, .width = 32, .height = 24,
               .visible = false, .back_color = kWhite},
    ControlDef{.name = "时钟1", .kind = kTimer, .visible = false},
    ControlDef{.name = "图形按钮2", .kind = kImageButton, .left = 300, .top = 131, .width = 92,
               .height = 28, .picture = "notice_confirm.png"},
    ControlDef{.name = "图形按钮1", .kind = kImageButton, .left = 382, .top = 0, .width = 33,
               .height = 33, .picture = kDialogCross},
};

// ---- ConfirmWindow ------------------------------------------------------------------------

constexpr std::array kConfirmControls{
    ControlDef{.name = "透明标签1", .kind = kTransparentLabel, .left = 80, .top = 78, .width = 316,
               .height = 48, .style = kWrap},
    ControlDef{.name = "图形按钮3", .kind = kImageButton, .left = 228, .top = 134, .width = 80,
               .height = 24, .picture = "button_ok.png"},
    ControlDef{.name = "图形按钮2", .kind = kImageButton, .left = 318, .top = 134, .width = 80,
               .height = 24, .picture = "button_cancel.png"},
    ControlDef{.name = "图形按钮1", .kind = kImageButton, .left = 382, .top = 0, .width = 33,
               .height = 33, .picture = kDialogCross},
};

// ---- UpdateWindow -------------------------------------------------------------------------

constexpr std::array kUpdateControls{
    ControlDef{.name = "标签1", .kind = kLabel, .left = 108, .top = 48, .width = 255, .height = 24,
               .back_color = kWhite, .font = {kYaHei, -14}},
    ControlDef{.name = "透明标签1", .kind = kTransparentLabel, .left = 80, .top = 78, .width = 316,
               .height = 48},
    ControlDef{.name = "图形按钮3", .kind = kImageButton, .left = 228, .top = 134, .width = 80,
               .height = 24, .picture = "button_download.png"},
    ControlDef{.name = "图形按钮2", .kind = kImageButton, .left = 318, .top = 134, .width = 80,
               .height = 24, .picture = "button_cancel.png"},
    ControlDef{.name = "图形按钮1", .kind = kImageButton, .left = 382, .top = 0, .width = 33,
               .height = 33, .picture = kDialogCross},
};

// ---- SponsorWindow ------------------------------------------------------------------------

constexpr std::array kSponsorControls{
    ControlDef{.name = "图形按钮2", .kind = kImageButton, .left = 563, .top = 3, .width = 24,
               .height = 24, .picture = kSmallCross},
};

// ---- FeedbackWindow -----------------------------------------------------------------------

constexpr std::array kFeedbackControls{
    ControlDef{.name = "单选框1", .kind = kRadioButton, .left = 24, .top = 54, .width = 14,
               .height = 16, .checked = true},
    ControlDef{.name = "单选框2", .kind = kRadioButton, .left = 118, .top = 54, .width = 14, .height = 16},
    ControlDef{.name = "标签4", .kind = kLabel, .left = 216, .top = 81, .width = 306, .height = 21,
               .text_color = 0xFF5080, .back_color = kWhite, .align = kRightAligned},
    ControlDef{.name = "编辑框1", .kind = kEditBox, .left = 51, .top = 109, .width = 465,
               .height = 135, .back_color = kWhite, .style = kMultiLine | kVerticalScroll,
               .font = {{}, -14},
               .max_length = 4000},
    ControlDef{.name = "图片框2", .kind = kPictureBox, .left = 516, .top = 104, .width = 21,
               .height = 173, .picture = "feedback_bar.png"},
    ControlDef{.name = "标签2", .kind = kLabel, .left = 125, .top = 251, .width = 145, .height = 16,
               .back_color = 0xF5F5F5},
    ControlDef{.name = "按钮1", .kind = kPushButton, .left = 274, .top = 248, .width = 56,
               .height = 20, .text = "浏览上传"},
    ControlDef{.name = "按钮2", .kind = kPushButton, .left = 335, .top = 248, .width = 56,
               .height = 20, .text = "删除上传"},
    ControlDef{.name = "标签5", .kind = kLabel, .left = 399, .top = 250, .width = 114, .height = 16,
               .text_color = kTeal, .back_color = kWhite, .align = kCentre},
    ControlDef{.name = "标签1", .kind = kLabel, .left = 98, .top = 283, .width = 30, .height = 15,
               .text = "2000", .text_color = kTeal, .back_color = kWhite, .align = kCentre,
               .style = kBold, .font = {{}, -12}},
    ControlDef{.name = "标签3", .kind = kLabel, .left = 168, .top = 280, .width = 348, .height = 24,
               .text_color = kTeal, .back_color = kWhite, .align = kRightAligned,
               .font = {{}, -12}},
    ControlDef{.name = "编辑框2", .kind = kEditBox, .left = 168, .top = 324, .width = 93,
               .height = 22, .text_color = kTeal, .back_color = kWhite, .style = kDigitsOnly,
               .font = {{}, -14},
               .max_length = 12},
    ControlDef{.name = "图形按钮1", .kind = kImageButton, .left = 396, .top = 316, .width = 122,
               .height = 36, .visible = false, .picture = "feedback_send.png"},
    ControlDef{.name = "图形按钮3", .kind = kImageButton, .left = 330, .top = 327, .width = 58,
               .height = 24, .visible = false, .picture = "feedback_close.png"},
    ControlDef{.name = "图片框1", .kind = kPictureBox, .left = 428, .top = 322, .width = 40,
               .height = 24, .picture = kSpinnerPicture},
    ControlDef{.name = "图形按钮2", .kind = kImageButton, .left = 530, .top = 3, .width = 24,
               .height = 24, .picture = kSmallCross},
    ControlDef{.name = "时钟1", .kind = kTimer, .visible = false},
    ControlDef{.name = "通用对话框1", .kind = kFileDialog, .visible = false, .text = "请选择图片文件上传"},
};

// ---- The windows --------------------------------------------------------------------------

constexpr std::array kWindows{
    WindowDef{.name = kMainWindow, .title = "岚铃", .width = 579, .height = 613,
              .background = "main_window.png", .opened_as = OpenMode::kModeless,
              .icon = "lanling.ico", .menu_title = "菜单", .menu = kMainMenu,
              .controls = kMainControls},
    WindowDef{.name = kDisclaimerWindow, .title = "岚铃  --- 免责声明", .width = 406, .height = 223,
              .background = "disclaimer_window.png", .stays_on_top = true, .esc_closes = true,
              .controls = kDisclaimerControls},
    WindowDef{.name = kNoticeWindow, .width = 418, .height = 168, .background = "notice_window.png",
              .stays_on_top = true, .esc_closes = true, .controls = kNoticeControls},
    WindowDef{.name = kSponsorWindow, .width = 590, .height = 422,
              .background = "sponsor_window.png", .centred = false, .left = 50, .top = 50,
              .esc_closes = true, .opened_as = OpenMode::kModeless, .controls = kSponsorControls},
    WindowDef{.name = kConfirmWindow, .width = 418, .height = 168,
              .background = "notice_window.png", .stays_on_top = true, .esc_closes = true,
              .controls = kConfirmControls},
    WindowDef{.name = kFeedbackWindow, .width = 560, .height = 380,
              .background = "feedback_window.png", .esc_closes = true,
              .opened_as = OpenMode::kModeless, .controls = kFeedbackControls},
    WindowDef{.name = kRestartNoticeWindow, .width = 418, .height = 168,
              .background = "notice_window.png", .stays_on_top = true, .esc_closes = true,
              .controls = kNoticeControls},
    WindowDef{.name = kUpdateWindow, .width = 418, .height = 168, .background = "update_window.png",
              .stays_on_top = true, .esc_closes = true, .controls = kUpdateControls},
};

// clang-format on

}  // namespace

// Returns a span over the static kWindows array. Because the array lives for the whole program,
// the WindowDef and ControlDef pointers that WindowLayer keeps stay valid. MainWindow comes first,
// and the other seven follow in table order. WindowLayer looks windows up by name in this order.
// The sponsor window is the only one placed at a fixed 50, 50 instead of centred. Main, sponsor
// and feedback declare opened_as kModeless.
std::span<const WindowDef> ProgramWindows() { return kWindows; }

}  // namespace lanling
