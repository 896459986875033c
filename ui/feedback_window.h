// The controls of FeedbackWindow that the program addresses, by role.
#pragma once

#include "ui/window_definitions.h"
#include "ui/window_model.h"

namespace lanling::feedback_window {

// Fire in WindowLayer only ever sets a radio button checked on a click, never clears it. The table
// starts kSuggestionRadio checked.
inline constexpr ControlId kSuggestionRadio{kFeedbackWindow, "单选框1"};  // 意见反馈
inline constexpr ControlId kErrorRadio{kFeedbackWindow, "单选框2"};       // 错误反馈
inline constexpr ControlId kCountdownNote{kFeedbackWindow, "标签4"};
inline constexpr ControlId kContentEdit{kFeedbackWindow, "编辑框1"};
inline constexpr ControlId kScrollBarPicture{kFeedbackWindow, "图片框2"};
inline constexpr ControlId kAttachmentPath{kFeedbackWindow, "标签2"};
inline constexpr ControlId kBrowseButton{kFeedbackWindow, "按钮1"};
inline constexpr ControlId kRemoveButton{kFeedbackWindow, "按钮2"};
inline constexpr ControlId kAttachmentSize{kFeedbackWindow, "标签5"};
inline constexpr ControlId kCharactersLeft{kFeedbackWindow, "标签1"};
inline constexpr ControlId kMailStatus{kFeedbackWindow, "标签3"};
inline constexpr ControlId kContactEdit{kFeedbackWindow, "编辑框2"};
// kSendButton and kCloseButton start hidden and kSpinner starts visible in the window table.
inline constexpr ControlId kSendButton{kFeedbackWindow, "图形按钮1"};
inline constexpr ControlId kCloseButton{kFeedbackWindow, "图形按钮3"};
inline constexpr ControlId kCrossButton{kFeedbackWindow, "图形按钮2"};
inline constexpr ControlId kSpinner{kFeedbackWindow, "图片框1"};
inline constexpr ControlId kReconnectTimer{kFeedbackWindow, "时钟1"};
inline constexpr ControlId kFileDialog{kFeedbackWindow, "通用对话框1"};  // text = dialog title

// Goes to SetInterval for kReconnectTimer. An interval of 0 stops the timer, because Fire drops
// ticks while the interval is 0 or less.
inline constexpr int kReconnectTickMs = 1000;
// Equals the max_length of 4000 that the window table gives kContentEdit.
inline constexpr int kContentMaxBytes = 4000;

}  // namespace lanling::feedback_window
