// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104). The webhook signs each body with them so that
// the shop's server can tell our requests from anyone else's. OpenSSL is not on every platform's
// build, so the core carries its own, as it does MD5.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lanling {

using Sha256Digest = std::array<std::uint8_t, 32>;

[[nodiscard]] Sha256Digest Sha256(std::string_view bytes);
[[nodiscard]] Sha256Digest HmacSha256(std::string_view key, std::string_view message);

// A digest as lower-case hexadecimal digits.
[[nodiscard]] std::string DigestHex(const Sha256Digest& digest);

}  // namespace lanling
