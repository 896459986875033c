#include "support/net/http_fetch.h"

#include <algorithm>
#include <vector>

#include "support/net/cookies.h"
#include "support/net/curl_transfer.h"
#include "support/text/text.h"

namespace lanling {
namespace {

// The raw header block was read into a buffer of this size (its closing zero included); a longer
// block counts as unreadable.
constexpr std::size_t kHeaderBufferBytes = 5000;

// No time-outs are asked for, so we use a desktop platform's kind of defaults: a minute to connect,
// and a transfer that moves nothing for a minute ends. The session's long polls (about 25-30 s)
// finish well inside that.
constexpr std::int64_t kConnectTimeoutMs = 60'000;
constexpr std::int64_t kIdleTimeoutMs = 60'000;

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool IsHttps(std::string_view url) { return LowerAscii(url.substr(0, 5)) == "https"; }

// The agent comes from the caller's User-Agent line when there is one, else it is the default.
std::string AgentFor(std::string_view header_lines) {
  if (FindText(header_lines, "User-Agent:", 1, true) == 0) return std::string(kDefaultAgent);
  std::string agent = Trim(TextBetween(header_lines, "User-Agent:", "\r\n"));
  if (agent.empty()) agent = HeaderValue(header_lines);
  return agent;
}

bool HasLineNamed(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(), [name](const std::string& line) {
    const std::string line_name = HeaderName(line);
    return line_name.size() == name.size() && FindText(line_name, name, 1, true) == 1;
  });
}

std::vector<std::string> RequestLines(std::string_view url, const HttpFetchArgs& args) {
  std::string text = args.header_lines;
  if (text.empty()) {
    text = "Accept: */*";
  } else if (text.find("Accept:") == std::string::npos) {
    text += "\r\nAccept: */*";
  }
  if (text.find("Referer:") == std::string::npos) text += "\r\nReferer: " + std::string(url);
  if (text.find("Accept-Language:") == std::string::npos) text += "\r\nAccept-Language: zh-cn";
  if (text.find("Content-Type:") == std::string::npos) {
    text += "\r\nContent-Type: application/x-www-form-urlencoded";
  }
  if (args.cookies != nullptr && !args.cookies->empty()) text += "\r\nCookie: " + *args.cookies;

  std::vector<std::string> lines = curl::SplitHeaderText(text);
  std::erase_if(lines, [](const std::string& line) { return line.find(':') == std::string::npos; });
  // The agent travels as the session's own User-Agent line, which the caller's line replaces.
  const std::string agent = AgentFor(args.header_lines);
  if (!agent.empty() && !HasLineNamed(lines, "User-Agent")) lines.push_back("User-Agent: " + agent);
  return lines;
}

}  // namespace

std::string HttpFetch(std::string_view url, const HttpFetchArgs& args) {
  const int method = (args.method < kHttpGet || args.method > kHttpHead) ? kHttpGet : args.method;
  const bool https = IsHttps(url);

  curl::Request request;
  request.url = std::string(https ? "https://" : "http://") + UrlHost(url) + ":" +
                std::to_string(UrlPort(url)) + UrlPath(url);
  request.verb = method == kHttpPost ? "POST" : method == kHttpHead ? "HEAD" : "GET";
  const std::string& body = args.body_bytes.empty() ? args.body : args.body_bytes;
  if (method == kHttpPost || (method == kHttpHead && !body.empty())) request.body = body;
  request.header_lines = RequestLines(url, args);
  request.follow_redirects = !args.no_redirect;
  request.proxy = args.proxy;
  request.connect_timeout_ms = kConnectTimeoutMs;
  request.idle_timeout_ms = kIdleTimeoutMs;
  request.stop = args.stop;
  if (args.reply_cap > 0) request.reply_cap = args.reply_cap;

  const curl::Reply reply = curl::Perform(request);
  if (reply.stage == curl::Stage::kSetup) return {};

  // A read that fails part-way keeps what came, unless the caller wants whole bodies only; a
  // stopped call or an oversized reply got nothing.
  const bool cut_off_kept = reply.stage == curl::Stage::kReadBody && !args.whole_body_only;
  const bool got_reply = (reply.ok() || cut_off_kept) && !reply.cancelled && !reply.over_cap;
  std::string headers;
  if (got_reply && reply.headers.size() < kHeaderBufferBytes) {
    headers = NormalizeSetCookieNames(reply.headers);
  }
  std::string returned_cookies = CookiesFromHeaders(headers);
  if (args.returned_headers != nullptr) *args.returned_headers = headers;
  if (args.cookies != nullptr) MergeCookies(*args.cookies, returned_cookies);
  if (args.returned_cookies != nullptr) *args.returned_cookies = returned_cookies;
  return got_reply ? reply.body : std::string();
}

std::string UrlHost(std::string_view url, bool keep_port) {
  std::string lowered = LowerAscii(url);
  if (lowered.empty() || lowered.back() != '/') lowered += '/';
  std::string host;
  if (lowered.starts_with("https://")) {
    host = TextBetween(lowered, "https://", "/");
  } else {
    if (lowered.find("http://") == std::string::npos) lowered = "http://" + lowered;
    host = TextBetween(lowered, "http://", "/");
  }
  if (!keep_port) host = host.substr(0, host.find(':'));
  return host;
}

int UrlPort(std::string_view url) {
  const std::string host = UrlHost(url, true);
  const std::size_t colon = host.rfind(':');
  if (colon == std::string::npos) return IsHttps(url) ? 443 : 80;
  int port = 0;
  for (std::size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i) {
    if (port > 99'999) return 0;
    port = port * 10 + (host[i] - '0');
  }
  return port;
}

std::string UrlPath(std::string_view url) {
  // Searching from after the scheme keeps a host such as "t" from matching inside "http".
  const std::size_t scheme_end = url.find("://");
  const std::int64_t from =
      scheme_end == std::string_view::npos ? 1 : static_cast<std::int64_t>(scheme_end + 4);
  const std::size_t host_at = FindText(url, UrlHost(url), from, true);
  const std::size_t slash =
      host_at == 0 ? 0 : FindText(url, "/", static_cast<std::int64_t>(host_at));
  return slash == 0 ? std::string("/") : std::string(url.substr(slash - 1));
}

}  // namespace lanling
