// The one-call HTTP client of the web-protocol session, and the URL splitters it goes by.
// Each call opens its own connection, sends one request with browser-like default header lines,
// reads the whole reply and closes everything; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

namespace lanling {

// Methods as the callers number them; any other number means GET.
inline constexpr int kHttpGet = 0;
inline constexpr int kHttpPost = 1;
inline constexpr int kHttpHead = 2;
inline constexpr int kHttpPut = 3;  // HttpFetchText only

inline constexpr std::string_view kDefaultAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Optional arguments of HttpFetch. Out arguments are written only when given; a null `cookies`
// means "not given", which differs from a given empty text.
struct HttpFetchArgs {
  int method = kHttpGet;
  std::string body{};                       // sent for POST and HEAD
  std::string* cookies = nullptr;           // in/out: sent, then merged with the reply's cookies
  std::string* returned_cookies = nullptr;  // out: "a=1; b=2" as the reply set them
  std::string header_lines{};               // extra lines joined by CR LF, no closing CR LF
  std::string* returned_headers = nullptr;  // out: status line and header lines, raw
  bool no_redirect = false;
  std::string body_bytes{};  // when not empty, sent instead of `body`
  std::string proxy{};       // host:port of an HTTP proxy; empty: direct
  std::stop_token stop{};    // a stop request ends the call as failed
  // A body cut off part-way (the connection died before its announced end) counts as failed
  // instead of being returned as far as it came.
  bool whole_body_only = false;
  // A longer reply fails; 0 keeps the transport's own cap. Callers expecting JSON pass
  // kJsonReplyCapBytes.
  std::size_t reply_cap = 0;
};

// Far above any reply the session's JSON calls get, far below what would strain the parser.
inline constexpr std::size_t kJsonReplyCapBytes = std::size_t{16} << 20;

// Returns the reply body; empty when the request fails.
[[nodiscard]] std::string HttpFetch(std::string_view url, const HttpFetchArgs& args = {});

// The URL's host, lower-cased, with its port only when `keep_port`. A URL without scheme counts
// as http.
[[nodiscard]] std::string UrlHost(std::string_view url, bool keep_port = false);
// The explicit port (0 when it is not a number), else 443 for https, else 80.
[[nodiscard]] int UrlPort(std::string_view url);
// Everything from the first "/" after the host, query included; "/" when there is none.
[[nodiscard]] std::string UrlPath(std::string_view url);

}  // namespace lanling
