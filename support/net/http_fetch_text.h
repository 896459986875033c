// The HTTP client that reports every failure as a numbered status message and returns the page
// as text decoded from the character set its meta tag declares. Nothing is kept between calls.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "support/net/http_fetch.h"

namespace lanling {

struct HttpFetchTextArgs {
  int method = kHttpGet;                    // GET, POST, HEAD or PUT; other numbers mean GET
  std::string body{};                       // sent as it is
  std::string* cookies = nullptr;           // in/out; null means "not given"
  std::string* returned_cookies = nullptr;  // out: the pairs the reply set
  std::string header_lines{};               // extra lines joined by CR LF
  std::string* returned_headers = nullptr;  // out: raw header block, status line first
  bool no_redirect = false;
  std::string user_name{};  // Basic credentials for the server...
  std::string password{};
  std::string proxy{};            // host:port; empty: no proxy
  std::string proxy_user_name{};  // ...and for the proxy
  std::string proxy_password{};
  int timeout_s = 0;                         // each phase; 0 or less: 30 s
  std::string* redirect_location = nullptr;  // out: the reply's Location value, if any
  std::string* status_text = nullptr;        // out: "200 OK", or a numbered failure message
  std::string* reply_bytes = nullptr;        // out: the body as received
  std::stop_token stop{};
};

// Returns the page text (GBK); empty on every failure that ends the request.
[[nodiscard]] std::string HttpFetchText(std::string_view url, const HttpFetchTextArgs& args = {});

}  // namespace lanling
