// The controls of MainWindow that the program addresses, by role.
#pragma once

#include <string>
#include <string_view>

#include "ui/window_definitions.h"
#include "ui/window_model.h"

namespace lanling::main_window {

inline constexpr ControlId kTitle{kMainWindow, "标签6"};  // state titles, see TitleText
inline constexpr ControlId kMinimiseButton{kMainWindow, "图形按钮1"};
inline constexpr ControlId kCloseButton{kMainWindow, "图形按钮2"};
// The login QR code (later the avatar); a double-click refreshes the code.
inline constexpr ControlId kQrPicture{kMainWindow, "图片框1"};
// Badge on the QR picture: green tick once scanned, red cross after a drop.
inline constexpr ControlId kQrBadge{kMainWindow, "图形按钮9"};
inline constexpr ControlId kMediaPlayer{kMainWindow, "媒体播放1"};
inline constexpr ControlId kLoadingPicture{kMainWindow, "图片框3"};
inline constexpr ControlId kStatusLine{kMainWindow, "标签1"};
inline constexpr ControlId kCountdown{kMainWindow, "标签3"};  // "59s 后刷新二维码"
inline constexpr ControlId kNickname{kMainWindow, "标签2"};
inline constexpr ControlId kSummary{kMainWindow, "标签4"};
inline constexpr ControlId kSummaryEnd{kMainWindow, "标签7"};
inline constexpr ControlId kPaymentList{kMainWindow, "超级列表框1"};
// The voice switch is on while kVoiceOn is visible, the record switch while kRecordOn is.
inline constexpr ControlId kVoiceOn{kMainWindow, "图形按钮5"};
inline constexpr ControlId kVoiceOff{kMainWindow, "图形按钮6"};
inline constexpr ControlId kVoiceCaption{kMainWindow, "标签8"};
inline constexpr ControlId kRecordOn{kMainWindow, "图形按钮7"};
inline constexpr ControlId kRecordOff{kMainWindow, "图形按钮8"};
inline constexpr ControlId kRecordCaption{kMainWindow, "标签9"};
inline constexpr ControlId kPaymentCount{kMainWindow, "标签10"};
inline constexpr ControlId kSettingsButton{kMainWindow, "图形按钮13"};
inline constexpr ControlId kFeedbackButton{kMainWindow, "图形按钮12"};
inline constexpr ControlId kReloginButton{kMainWindow, "图形按钮14"};
inline constexpr ControlId kSponsorButton{kMainWindow, "图形按钮4"};
inline constexpr ControlId kNoticeLine{kMainWindow, "透明标签4"};  // version check result
// How forwarding to the shop's own servers goes; shown only while forwarding is on.
inline constexpr ControlId kForwardLine{kMainWindow, "透明标签5"};
inline constexpr ControlId kUpdateButton{kMainWindow, "图形按钮3"};
inline constexpr ControlId kVersionLabel{kMainWindow, "透明标签1"};
inline constexpr ControlId kNetworkState{kMainWindow, "透明标签2"};
inline constexpr ControlId kOnlineTime{kMainWindow, "透明标签3"};
inline constexpr ControlId kBrowser{kMainWindow, "超文本浏览框1"};  // downloads the update
// Hidden receiver of the system-wide hot-key notices (Event::kHotKey, param = identifier).
inline constexpr ControlId kHotKeyReceiver{kMainWindow, "标签5"};
inline constexpr ControlId kOnlineTimer{kMainWindow, "时钟1"};
inline constexpr ControlId kInstanceListener{kMainWindow, "服务器1"};
inline constexpr ControlId kInstanceProbe{kMainWindow, "客户1"};

// Popup menu items (opened from the tray icon).
inline constexpr ControlId kShowProgramItem{kMainWindow, "显示程序"};
inline constexpr ControlId kHideProgramItem{kMainWindow, "隐藏程序"};
inline constexpr ControlId kForceRestartItem{kMainWindow, "强制重启"};
inline constexpr ControlId kForceCloseItem{kMainWindow, "强制关闭"};

// Columns of kPaymentList. Remark and match code have width 0: kept, never seen.
inline constexpr int kOrderColumn = 0;
inline constexpr int kPaidAtColumn = 1;
inline constexpr int kRemarkColumn = 2;
inline constexpr int kMatchCodeColumn = 3;
inline constexpr int kStatusColumn = 4;
inline constexpr int kAmountColumn = 5;

inline constexpr int kOnlineTickMs = 1000;
// The badge picture after a drop or a confirmed restart (15 x 15).
inline constexpr std::string_view kDropBadgePicture = "qr_badge_cross.png";

enum class TitleState {
  kNotScanned,
  kScanned,
  kLoggingIn,
  kOnline,
  kNetworkUp,
  kNetworkDown,
  kDropped,
  kRestarting,
  kClosing,
};

// The title text of a state, e.g. "岚铃  -- [ 在线中 ]", as GBK program text.
[[nodiscard]] std::string TitleText(TitleState state);

// The switch states other code reads: on while the on-picture is visible.
[[nodiscard]] bool VoiceSwitchOn(const WindowLayer& layer);
[[nodiscard]] bool RecordSwitchOn(const WindowLayer& layer);

}  // namespace lanling::main_window
