/*
 * Pulls query parameters out of the request target exactly as sent, and decodes them in one of two
 * ways: form decoding, where "+" is a blank, or "%XX"-only decoding, which keeps "+". RawTarget
 * and RawQuery prefer the raw copy filed under kRawTargetHeader and fall back to the library's
 * target. RawParam finds a value, and Unescape does both decodings.
 */
#include "standin/request_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "standin/connection.h"

namespace lanling::standin {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Scans the "&"-separated pairs left to right and returns the first whose name matches exactly:
// for "a=1&b&c=x", "c" gives "x", "b" gives "" and "d" gives nullopt.
std::optional<std::string> RawParam(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

std::string Unescape(std::string_view text, bool plus_is_blank) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" becomes a byte only when strtol reads both following characters as hex; otherwise it
    // is copied as is. For example, "a%2Bb+c" gives "a+b+c", or "a+b c" with plus_is_blank.
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += plus_is_blank && text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

}  // namespace

std::string PercentDecode(std::string_view text) { return Unescape(text, true); }

std::string DecodeQueryValue(std::string_view text) { return Unescape(text, false); }

std::optional<std::string> DecodedParam(std::string_view query, std::string_view name) {
  auto raw = RawParam(query, name);
  if (!raw) return std::nullopt;
  return Unescape(*raw, false);
}

std::string RawTarget(const httplib::Request& req) {
  // Requests refused before the server library read their headers carry no raw copy.
  return req.has_header(kRawTargetHeader) ? req.get_header_value(kRawTargetHeader) : req.target;
}

// Everything after the first "?" is the query, so "/x?a=1?b" gives "a=1?b"; a target with no "?"
// gives an empty query.
std::string RawQuery(const httplib::Request& req) {
  const std::string target = RawTarget(req);
  const std::size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

}  // namespace lanling::standin
