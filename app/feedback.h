// The feedback window: a suggestion or error report mailed to the maker with a chosen file or a
// screenshot attached, the user's public address and a contact number. The window first checks
// that the mail server takes our sign-in and keeps retrying for 15 seconds when it does not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app_context.h"

namespace lanling {

// "文件大小：4 KB" and its kin, for a file of `bytes` bytes.
[[nodiscard]] std::string FileSizeText(std::uintmax_t bytes);

// The mail body (GBK).
[[nodiscard]] std::string FeedbackBody(std::string_view type, std::string_view content,
                                       std::string_view ip, std::string_view place,
                                       std::string_view contact);

// The IP-location page's two values: the address and its place (GBK).
[[nodiscard]] std::pair<std::string, std::string> ReadIpPage(std::string_view page);

void RegisterFeedbackHandlers(AppContext& app);

}  // namespace lanling
