// The controls of the small windows (disclaimer, the two countdown notices, confirmation,
// update offer, sponsor) that the program addresses, by role.
#pragma once

#include <string_view>

#include "ui/window_definitions.h"
#include "ui/window_model.h"

namespace lanling {

namespace disclaimer_window {
inline constexpr ControlId kHeading{kDisclaimerWindow, "标签4"};
inline constexpr ControlId kAgreeBox{kDisclaimerWindow, "选择框1"};
inline constexpr ControlId kAgreeCaption{kDisclaimerWindow, "标签3"};
inline constexpr ControlId kStartButton{kDisclaimerWindow, "图形按钮2"};  // enabled while ticked
inline constexpr ControlId kCloseButton{kDisclaimerWindow, "图形按钮1"};
inline constexpr ControlId kLoadingPicture{kDisclaimerWindow, "图片框3"};
}  // namespace disclaimer_window

// NoticeWindow and RestartNoticeWindow share one layout: a message and a 5-second countdown.
struct CountdownNoticeControls {
  ControlId message;
  ControlId countdown;  // "5s后自动关闭"
  ControlId seconds;    // hidden; the remaining seconds as text
  ControlId timer;
  ControlId confirm_button;
  ControlId close_button;

  static constexpr CountdownNoticeControls For(std::string_view window) {
    return {{window, "透明标签1"}, {window, "标签1"},     {window, "标签2"},
            {window, "时钟1"},     {window, "图形按钮2"}, {window, "图形按钮1"}};
  }
};
inline constexpr int kNoticeTickMs = 1000;

namespace notice_window {
inline constexpr CountdownNoticeControls kControls = CountdownNoticeControls::For(kNoticeWindow);
}  // namespace notice_window

namespace restart_notice_window {
inline constexpr CountdownNoticeControls kControls =
    CountdownNoticeControls::For(kRestartNoticeWindow);
}  // namespace restart_notice_window

namespace confirm_window {
inline constexpr ControlId kQuestion{kConfirmWindow, "透明标签1"};
inline constexpr ControlId kOkButton{kConfirmWindow, "图形按钮3"};
inline constexpr ControlId kCancelButton{kConfirmWindow, "图形按钮2"};
inline constexpr ControlId kCloseButton{kConfirmWindow, "图形按钮1"};  // acts as cancel
}  // namespace confirm_window

namespace update_window {
inline constexpr ControlId kVersionText{kUpdateWindow, "标签1"};  // "软件更新至：" ... " 版本"
inline constexpr ControlId kMessage{kUpdateWindow, "透明标签1"};
inline constexpr ControlId kDownloadButton{kUpdateWindow, "图形按钮3"};
inline constexpr ControlId kCancelButton{kUpdateWindow, "图形按钮2"};
inline constexpr ControlId kCloseButton{kUpdateWindow, "图形按钮1"};
}  // namespace update_window

namespace sponsor_window {
inline constexpr ControlId kCloseButton{kSponsorWindow, "图形按钮2"};
}  // namespace sponsor_window

}  // namespace lanling
