// The second one-call HTTP client: request time-outs, the reply status, and header lines set one
// by one (a later line of the same name replaces an earlier one). Nothing is kept between calls.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "support/net/http_fetch.h"

namespace lanling {

struct ComHttpFetchArgs {
  int method = kHttpGet;                    // GET, POST or HEAD; other numbers mean GET
  std::string body{};                       // sent when `body_bytes` is empty
  std::string* cookies = nullptr;           // in/out: sent, then merged with the reply's cookies
  std::string* returned_cookies = nullptr;  // out: "a=1; b=2" as the reply set them
  std::string* header_lines = nullptr;      // in/out: the default lines are appended to it
  std::string* returned_headers = nullptr;  // out: header lines without the status line
  int* status = nullptr;                    // out: the reply's status, 0 without a reply
  bool no_redirect = false;
  std::string body_bytes{};  // when not empty, sent instead of `body`
  std::string proxy{};       // host:port; empty: no proxy
  int timeout_s = 0;         // each phase; -1: the library's own; below 1: 15 s
  std::stop_token stop{};
};

// Returns the reply body; empty when there was no reply or it had no body.
[[nodiscard]] std::string ComHttpFetch(std::string_view url, const ComHttpFetchArgs& args = {});

}  // namespace lanling
