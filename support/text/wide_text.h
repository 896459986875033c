// Text at the Win32 edge: GBK and UTF-8 inside, UTF-16 in every wide call. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace lanling {

[[nodiscard]] std::wstring WideFromGbk(std::string_view gbk);
[[nodiscard]] std::wstring WideFromUtf8(std::string_view utf8);
[[nodiscard]] std::string GbkFromWide(std::wstring_view wide);

}  // namespace lanling
