// Reading the raw text of a request: query parameters as sent, and their decoding.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

namespace lanling::standin {

[[nodiscard]] bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The raw value of one query parameter, undecoded; nullopt when absent.
[[nodiscard]] std::optional<std::string> RawParam(std::string_view query, std::string_view name);

// Form decoding: "%XX" and "+" for a blank.
[[nodiscard]] std::string PercentDecode(std::string_view text);

// "%XX" decoded, "+" kept.
[[nodiscard]] std::string DecodeQueryValue(std::string_view text);

// One query parameter decoded as the web hosts decode it: "%XX" only. A "+" stays a "+", as the
// session ids the hosts hand out hold "+" and web clients send them unencoded.
[[nodiscard]] std::optional<std::string> DecodedParam(std::string_view query,
                                                      std::string_view name);

// The request target as sent, and the text after its first "?".
[[nodiscard]] std::string RawTarget(const httplib::Request& req);
[[nodiscard]] std::string RawQuery(const httplib::Request& req);

}  // namespace lanling::standin
