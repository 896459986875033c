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

[[nodiscard]] std::string PercentDecode(std::string_view text);

// The text after "?" of the request target, as sent.
[[nodiscard]] std::string RawQuery(const httplib::Request& req);

}  // namespace lanling::standin
