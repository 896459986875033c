/*
 * Makes one HTTP request through curl::Perform and hands results back through the caller's
 * optional out-pointers. The method is normalised first, then the caller's header and cookie
 * strings are used in place (or locals when absent), the default header lines are added, and the
 * kept cookies are sent as a Cookie line. After the transfer, the Set-Cookie names are normalised
 * and the cookies are read from the header lines, then written out and merged into the caller's
 * cookie text. A failure during setup returns at once, with no out-parameter written.
 */
#include "support/net/com_http_fetch.h"

#include "support/net/cookies.h"
#include "support/net/curl_transfer.h"
#include "support/text/text.h"

namespace lanling {
namespace {

constexpr int kDefaultTimeoutS = 15;

// Every phase gets the same limit: connecting (name resolution included) and, once connected,
// any stretch in which no byte moves while sending or receiving.
void ApplyTimeouts(int timeout_s, curl::Request& request) {
  // -1 leaves both of curl's timeouts unset.
  if (timeout_s == -1) return;
  // Example: 0 or -5 gives 15000 ms per phase; 30 gives 30000 ms.
  const std::int64_t phase_ms = std::int64_t{timeout_s >= 1 ? timeout_s : kDefaultTimeoutS} * 1000;
  request.connect_timeout_ms = phase_ms;
  request.idle_timeout_ms = phase_ms;
}

void AddDefaultLines(std::string_view url, std::string& text) {
  // An empty text starts with Accept, so no line ever begins with a bare CRLF.
  if (text.empty()) {
    text = "Accept: */*";
  } else if (text.find("Accept:") == std::string::npos) {
    text += "\r\nAccept: */*";
  }
  if (text.find("Referer:") == std::string::npos) text += "\r\nReferer: " + std::string(url);
  if (text.find("Accept-Language:") == std::string::npos) text += "\r\nAccept-Language: zh-cn";
  if (text.find("User-Agent:") == std::string::npos) {
    text += "\r\nUser-Agent: " + std::string(kDefaultAgent);
  }
  if (text.find("Content-Type:") == std::string::npos) {
    text += "\r\nContent-Type: application/x-www-form-urlencoded";
  }
}

// Drops the status line: the header object hands back header lines only.
std::string HeaderLinesOnly(std::string_view block) {
  // Example: "HTTP/1.1 200 OK\r\nA: b" becomes "A: b"; a block without a CRLF becomes empty.
  const std::size_t line_end = block.find("\r\n");
  return line_end == std::string_view::npos ? std::string()
                                            : std::string(block.substr(line_end + 2));
}

}  // namespace

std::string ComHttpFetch(std::string_view url, const ComHttpFetchArgs& args) {
  // Any number outside the GET..HEAD range falls back to GET.
  const int method = (args.method < kHttpGet || args.method > kHttpHead) ? kHttpGet : args.method;
  std::string local_lines;
  // The default lines are appended to the caller's own string when one is given, so that string
  // grows on every call.
  std::string& header_text = args.header_lines != nullptr ? *args.header_lines : local_lines;
  std::string local_cookies;
  std::string& cookies = args.cookies != nullptr ? *args.cookies : local_cookies;

  curl::Request request;
  request.url = std::string(url);
  request.verb = method == kHttpPost ? "POST" : method == kHttpHead ? "HEAD" : "GET";
  const std::string& body = args.body_bytes.empty() ? args.body : args.body_bytes;
  // POST always sends a body, even an empty one; GET and HEAD send one only when it is non-empty.
  if (method == kHttpPost || !body.empty()) request.body = body;
  request.follow_redirects = !args.no_redirect;
  request.proxy = args.proxy;
  request.stop = args.stop;
  ApplyTimeouts(args.timeout_s, request);

  AddDefaultLines(url, header_text);
  curl::HeaderSet lines;
  // The Cookie line is set before the caller's lines, so a Cookie line in the header text replaces
  // it.
  if (!cookies.empty()) lines.Set("Cookie", cookies);
  for (const std::string& line : curl::SplitHeaderText(header_text)) lines.SetLine(line);
  request.header_lines = lines.lines();

  const curl::Reply reply = curl::Perform(request);
  // A setup failure skips every output and leaves the kept cookies untouched.
  if (reply.stage == curl::Stage::kSetup) return {};
  const bool got_reply = reply.ok();
  const std::string headers =
      got_reply ? NormalizeSetCookieNames(HeaderLinesOnly(reply.headers)) : std::string();
  const std::string returned_cookies = CookiesFromHeaders(headers);
  if (args.returned_headers != nullptr) *args.returned_headers = headers;
  if (args.status != nullptr) *args.status = got_reply ? static_cast<int>(reply.status) : 0;
  // The merge strips blanks from the text it is given; the caller gets the cookies as the reply
  // set them.
  std::string merged_in = returned_cookies;
  // The caller's cookie text is rewritten even when the reply set nothing: blanks, items with
  // control bytes, deleted cookies and duplicates are removed.
  MergeCookies(cookies, merged_in);
  if (args.returned_cookies != nullptr) *args.returned_cookies = returned_cookies;
  // A transfer that did not succeed returns empty text even if some body bytes arrived.
  return got_reply ? reply.body : std::string();
}

}  // namespace lanling
