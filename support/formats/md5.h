// The MD5 digest (RFC 1321). Receivers of forwarded payments sign their requests with it; it
// protects nothing here beyond proving that both ends know the key. OpenSSL is not on every
// platform's build, so the core carries its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lanling {

[[nodiscard]] std::array<std::uint8_t, 16> Md5(std::string_view bytes);
// The digest as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string Md5Hex(std::string_view bytes);

}  // namespace lanling
