// The program's eight windows as tables: every control with its place, size, first state and
// look. A WindowLayer built from ProgramWindows() is the program's whole interface.
#pragma once

#include <span>
#include <string_view>

#include "ui/window_model.h"

namespace lanling {

inline constexpr std::string_view kMainWindow = "MainWindow";
inline constexpr std::string_view kDisclaimerWindow = "DisclaimerWindow";
inline constexpr std::string_view kNoticeWindow = "NoticeWindow";
inline constexpr std::string_view kSponsorWindow = "SponsorWindow";
inline constexpr std::string_view kConfirmWindow = "ConfirmWindow";
inline constexpr std::string_view kFeedbackWindow = "FeedbackWindow";
inline constexpr std::string_view kRestartNoticeWindow = "RestartNoticeWindow";
inline constexpr std::string_view kUpdateWindow = "UpdateWindow";

// The face the tables name; the shell maps it to an installed CJK face where it is missing.
inline constexpr std::string_view kYaHei = "微软雅黑";
// The loading spinner shared by several windows (animated GIF, 64 x 64, 18 frames).
inline constexpr std::string_view kSpinnerPicture = "loading.gif";

// All eight windows, MainWindow first. The tables live for the whole program.
[[nodiscard]] std::span<const WindowDef> ProgramWindows();

}  // namespace lanling
