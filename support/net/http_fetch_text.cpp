/*
 * Builds one request from the caller's arguments, sends it through curl::Perform and turns the
 * reply into page text plus optional out values. HeaderText adds the default lines the caller's
 * text lacks, and HeaderLines checks them. After a failed transfer, MessageFor and Fail put a
 * numbered message into status_text. On success the header block feeds the returned headers,
 * status text, Location and cookies, and DecodePage turns the body into GBK text.
 */
#include "support/net/http_fetch_text.h"

#include <algorithm>
#include <array>
#include <optional>

#include "support/net/cookies.h"
#include "support/net/curl_transfer.h"
#include "support/text/gbk.h"
#include "support/formats/regex_matcher.h"
#include "support/text/text.h"

namespace lanling {
namespace {

// Used for both the connect and the idle limit when the caller passes 0 or less: 30 becomes 30000
// ms each.
constexpr int kDefaultTimeoutS = 30;
constexpr std::size_t kCharsetScanBytes = 1024;

// The messages are numbered so that callers and the status line can tell the stage at a glance.
const std::string& Message(int number) {
  static const std::array<std::string, 14> kMessages = {
      "700 当前系统不支持WinHttp服务!"_gbk,
      "701 解析URL地址失败!"_gbk,
      "702 创建WinHttp会话失败!"_gbk,
      "703 创建WinHttp连接失败!"_gbk,
      "704 创建WinHttp请求失败!"_gbk,
      "705 设置超时时间失败!"_gbk,
      std::string(),
      "707 设置代理凭证失败!"_gbk,
      "708 禁止自动设置Cookies失败!"_gbk,
      "709 重定向设置失败!"_gbk,
      "710 设置协议头失败!"_gbk,
      "711 发送请求失败!"_gbk,
      "712 服务器未响应!"_gbk,
      "713 读取数据失败!"_gbk,
  };
  // Numbers run from 700 to 713 and index the table directly: 712 maps to entry 12. A number
  // outside that range has no entry.
  return kMessages[static_cast<std::size_t>(number - 700)];
}

struct DefaultLine {
  std::string_view line;
  std::string_view looked_for;
  bool ignore_case;
};
// Each default line is added only when its looked_for text is missing from the caller's lines.
// Content-Type alone is matched with case and without the trailing space.
constexpr std::array<DefaultLine, 6> kDefaultLines = {{
    {"User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
     "User-Agent: ", true},
    {"Accept: text/html, application/xhtml+xml, */*", "Accept: ", true},
    {"Accept-Encoding: gbk, GB2312", "Accept-Encoding: ", true},
    {"Accept-Language: zh-cn", "Accept-Language: ", true},
    {"Content-Type: application/x-www-form-urlencoded", "Content-Type:", false},
    {"Cache-Control: no-cache", "Cache-Control: ", true},
}};

std::string HeaderText(const HttpFetchTextArgs& args) {
  std::string text = args.header_lines;
  if (!text.empty()) text += "\r\n";
  // The defaults are searched for in this copy of the caller's text only, so the lines appended
  // below never suppress one another.
  const std::string callers = text;
  for (const DefaultLine& line : kDefaultLines) {
    if (FindText(callers, line.looked_for, 1, line.ignore_case) == 0) {
      text.append(line.line);
      text += "\r\n";
    }
  }
  // A caller's own Cookie line wins, and the cookies argument is then not sent.
  if (args.cookies != nullptr && !args.cookies->empty() &&
      FindText(callers, "Cookie: ", 1, true) == 0) {
    text += "Cookie: " + *args.cookies + "\r\n";
  }
  return text;
}

// Lines are added with replace semantics: a later line of a name already present takes its place.
// A line that is no header line at all refuses the whole block.
std::optional<std::vector<std::string>> HeaderLines(std::string_view text) {
  curl::HeaderSet set;
  for (const std::string& line : curl::SplitHeaderText(text)) {
    // A nameless line makes HttpFetchText fail with message 710 before any connection is made.
    if (HeaderName(line).empty()) return std::nullopt;
    set.SetLine(line);
  }
  return set.lines();
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

std::string UpToZero(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// The page read in the character set its head declares; GBK pages and unknown names stay as read.
std::string DecodePage(const std::string& body) {
  // Text stops at the first zero byte; the UTF-8 branch below converts the whole body instead.
  std::string text = UpToZero(body);
  RegexMatcher matcher;
  if (!matcher.Search(R"(<meta.+?charset=[^\w]?([-\w]+))",
                      std::string_view(text).substr(0, kCharsetScanBytes))) {
    return text;
  }
  const std::string charset = LowerAscii(matcher.GetSubMatch(1, 1));
  if (charset.empty() || charset == "gbk" || charset == "gb2312" || charset == "cp936" ||
      charset == "x-gbk") {
    return text;
  }
  if (charset == "utf-8" || charset == "utf8") {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    const std::string_view bytes(body);
    // A leading UTF-8 byte order mark is dropped before conversion so it does not reach the GBK
    // text.
    return Utf8ToGbk(bytes.starts_with(kBom) ? bytes.substr(kBom.size()) : bytes);
  }
  TextConverter decoder("GBK", charset.c_str());
  if (!decoder.valid()) return text;
  return UpToZero(decoder.Convert(body));
}

void Fail(const HttpFetchTextArgs& args, int message) {
  if (args.status_text != nullptr) *args.status_text = Message(message);
}

// Stages of a failed transfer map to messages: setup 702, connect 711, awaiting a reply 712, and a
// body read, or anything later, 713.
int MessageFor(curl::Stage stage) {
  switch (stage) {
    case curl::Stage::kSetup:
      return 702;
    case curl::Stage::kConnect:
      return 711;
    case curl::Stage::kAwaitReply:
      return 712;
    default:
      return 713;
  }
}

}  // namespace

std::string HttpFetchText(std::string_view url, const HttpFetchTextArgs& args) {
  static constexpr std::array<std::string_view, 4> kVerbs = {"GET", "POST", "HEAD", "PUT"};
  // Numbers outside 0 to 3 fall back to GET, which keeps the kVerbs index in range.
  const int method = (args.method < kHttpGet || args.method > kHttpPut) ? kHttpGet : args.method;

  const std::optional<std::string> split = curl::SplitHttpUrl(url);
  if (!split) {
    Fail(args, 701);
    return {};
  }
  curl::Request request;
  request.url = *split;
  request.verb = kVerbs[static_cast<std::size_t>(method)];
  // GET and HEAD carry a body only when one is given; POST and PUT always do, even an empty one.
  if (method == kHttpPost || method == kHttpPut || !args.body.empty()) request.body = args.body;
  request.proxy = args.proxy;
  const std::int64_t phase_ms =
      std::int64_t{args.timeout_s > 0 ? args.timeout_s : kDefaultTimeoutS} * 1000;
  request.connect_timeout_ms = phase_ms;
  request.idle_timeout_ms = phase_ms;
  request.user_name = args.user_name;
  request.password = args.password;
  request.proxy_user_name = args.proxy_user_name;
  request.proxy_password = args.proxy_password;
  request.follow_redirects = !args.no_redirect;
  request.stop = args.stop;
  std::optional<std::vector<std::string>> lines = HeaderLines(HeaderText(args));
  if (!lines) {
    Fail(args, 710);
    return {};
  }
  request.header_lines = std::move(*lines);

  const curl::Reply reply = curl::Perform(request);
  const bool read_failed = reply.stage == curl::Stage::kReadBody;
  // A body that broke off still counts as a reply and goes on below; an oversized reply fails even
  // then.
  if ((!reply.ok() && !read_failed) || reply.over_cap) {
    Fail(args, MessageFor(reply.stage));
    return {};
  }

  const std::string headers = NormalizeSetCookieNames(reply.headers);
  if (args.returned_headers != nullptr) *args.returned_headers = headers;
  const std::string_view status_line = std::string_view(headers).substr(0, headers.find("\r\n"));
  if (args.status_text != nullptr) {
    // A body that broke off is no success, whatever the status line said.
    *args.status_text =
        read_failed ? Message(713)
                    : std::string(status_line.substr(std::min<std::size_t>(9, status_line.size())));
  }
  std::optional<std::string> location;
  for (const std::string& line : curl::SplitHeaderText(headers)) {
    // Only the first ten characters are compared, without case; when several Location lines
    // appear, the last one is kept.
    if (FindText(std::string_view(line).substr(0, 10), "Location: ", 1, true) == 1) {
      location = line.substr(10);
    }
  }
  if (args.redirect_location != nullptr && location) *args.redirect_location = *location;
  std::string returned_cookies = CookiesFromHeaders(headers);
  if (args.cookies != nullptr) MergeCookies(*args.cookies, returned_cookies);
  if (args.returned_cookies != nullptr) *args.returned_cookies = returned_cookies;
  // The raw bytes are handed out before decoding, so callers can read a body that DecodePage would
  // change or cut at a zero byte.
  if (args.reply_bytes != nullptr) *args.reply_bytes = reply.body;
  return DecodePage(reply.body);
}

}  // namespace lanling
