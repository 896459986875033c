/*
 * Tests HttpFetchText against a loopback server: the call returns the body as text and fills
 * optional out-parameters for the status, raw reply bytes, redirect location, cookies and headers.
 * Tests cover which default lines are added, how methods and redirects are reported, the cap on
 * the reply's header block, how a declared charset shapes the returned text, and the numbered
 * message each failure leaves in status_text.
 */
#include "support/net/http_fetch_text.h"

#include <gtest/gtest.h>

#include "support/text/gbk.h"
#include "support/net/http_trust.h"
#include "tests/testing/loopback_server.h"
#include "tests/testing/sent_header_lines.h"

namespace lanling {
namespace {

using testing::LoopbackServer;
using testing::RequestBody;
using testing::RequestHeadLines;
using testing::ScriptedReply;
using testing::SentHeaderLines;
using Lines = std::vector<std::string>;

// Defaults added when the caller's lines lack them; unlike HttpFetch there is no Referer, and a
// Cache-Control line is added.
const std::string kAgent =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
const std::string kAccept = "Accept: text/html, application/xhtml+xml, */*";
const std::string kEncoding = "Accept-Encoding: gbk, GB2312";
const std::string kLanguage = "Accept-Language: zh-cn";
const std::string kContentType = "Content-Type: application/x-www-form-urlencoded";
const std::string kCache = "Cache-Control: no-cache";

// Wraps body in a 200 reply with a matching Content-Length, e.g. "late" gives Content-Length: 4.
std::string Page(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

class HttpFetchTextTest : public ::testing::Test {
 protected:
  Lines SentLines() { return SentHeaderLines(server_.LastRequest()); }

  LoopbackServer server_;
};

// Any-case caller lines, Accept included, suppress the matching default, and a caller's "COOKIE:"
// line keeps the given cookies from being sent. Content-Type is the exception: the caller's line
// is dropped and the default takes its place. Given cookies add a Cookie line only when non-empty.
TEST_F(HttpFetchTextTest, DefaultLinesOnlyWhenMissing) {
  std::string cookies = "a=1; b=2";
  std::string no_cookies;
  struct Case {
    std::string header_lines;
    std::string* cookies;
    Lines sent;
  };
  const Case cases[] = {
      {"", nullptr, {kAgent, kAccept, kEncoding, kLanguage, kContentType, kCache}},
      {"", &no_cookies, {kAgent, kAccept, kEncoding, kLanguage, kContentType, kCache}},
      {"",
       &cookies,
       {kAgent, kAccept, kEncoding, kLanguage, kContentType, kCache, "Cookie: a=1; b=2"}},
      {"accept: x\r\nCOOKIE: mine=1",
       &cookies,
       {kAgent, "accept: x", kEncoding, kLanguage, kContentType, kCache, "COOKIE: mine=1"}},
      // A lower-case Content-Type still gets the default, which then takes its place.
      {"content-type: x", nullptr, {kAgent, kAccept, kEncoding, kLanguage, kContentType, kCache}},
      {"user-agent: me",
       nullptr,
       {"user-agent: me", kAccept, kEncoding, kLanguage, kContentType, kCache}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header_lines);
    EXPECT_EQ(HttpFetchText(server_.Url(), {.cookies = c.cookies, .header_lines = c.header_lines}),
              "ok");
    Lines sent = SentLines();
    // Callers' lines come first in their own places: compare as the set they form.
    std::sort(sent.begin(), sent.end());
    Lines expected = c.sent;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected);
  }
}

// Caller lines come first in their own order, then the defaults they did not cover, in table
// order.
TEST_F(HttpFetchTextTest, DefaultsFollowTheCallersLinesInTableOrder) {
  EXPECT_EQ(HttpFetchText(server_.Url(), {.header_lines = "X-First: 1\r\nAccept: y"}), "ok");
  EXPECT_EQ(SentLines(),
            (Lines{"X-First: 1", "Accept: y", kAgent, kEncoding, kLanguage, kContentType, kCache}));
}

// PUT is supported alongside POST, an unknown method number such as 9 falls back to GET, and
// status_text holds the status line after the version.
TEST_F(HttpFetchTextTest, Methods) {
  struct Case {
    int method;
    std::string body, request_line, sent_body;
  };
  const Case cases[] = {
      {kHttpPut, "p=1", "PUT / HTTP/1.1", "p=1"},
      {9, "", "GET / HTTP/1.1", ""},
      {kHttpPost, "q=2", "POST / HTTP/1.1", "q=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_line);
    std::string status;
    EXPECT_EQ(
        HttpFetchText(server_.Url(), {.method = c.method, .body = c.body, .status_text = &status}),
        "ok");
    EXPECT_EQ(status, "200 OK");
    EXPECT_EQ(RequestHeadLines(server_.LastRequest()).front(), c.request_line);
    EXPECT_EQ(RequestBody(server_.LastRequest()), c.sent_body);
  }
}

// With no_redirect the 302 gives empty text, plus its Location value, its status and its header
// block with only the Set-Cookie name rewritten. The reply's cookie merges ahead of the given
// ones: "t=9; a=1".
TEST_F(HttpFetchTextTest, RedirectLocationCookiesAndHeaders) {
  server_.SetReply(
      {"HTTP/1.1 302 Moved Temporarily\r\nlocation: /x\r\nset-cookie: t=9; Path=/\r\n"
       "Content-Length: 0\r\n\r\n"});
  std::string cookies = "a=1";
  std::string returned;
  std::string headers;
  std::string location;
  std::string status;
  EXPECT_EQ(HttpFetchText(server_.Url(), {.cookies = &cookies,
                                          .returned_cookies = &returned,
                                          .returned_headers = &headers,
                                          .no_redirect = true,
                                          .redirect_location = &location,
                                          .status_text = &status}),
            "");
  EXPECT_EQ(location, "/x");
  EXPECT_EQ(status, "302 Moved Temporarily");
  EXPECT_EQ(headers,
            "HTTP/1.1 302 Moved Temporarily\r\nlocation: /x\r\nSet-Cookie: t=9; Path=/\r\n"
            "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(returned, "t=9");
  EXPECT_EQ(cookies, "t=9; a=1");
}

// Thousands of Set-Cookie lines are merged as they come, but no header block may grow without end.
TEST_F(HttpFetchTextTest, HeaderBlockIsCapped) {
  auto reply_with_cookies = [](int count) {
    std::string raw = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < count; ++i) raw += "Set-Cookie: c" + std::to_string(i) + "=v; Path=/\r\n";
    return ScriptedReply{raw + "Content-Length: 2\r\n\r\nok"};
  };
  std::string cookies;
  server_.SetReply(reply_with_cookies(2'000));
  EXPECT_EQ(HttpFetchText(server_.Url(), {.cookies = &cookies}), "ok");
  EXPECT_TRUE(cookies.starts_with("c0=v; c1=v; ")) << cookies.substr(0, 40);
  EXPECT_TRUE(cookies.ends_with("; c1999=v")) << cookies.substr(cookies.size() - 40);

  cookies = "kept=1";
  std::string status;
  server_.SetReply(reply_with_cookies(5'000));
  EXPECT_EQ(HttpFetchText(server_.Url(), {.cookies = &cookies, .status_text = &status}), "");
  EXPECT_EQ(cookies, "kept=1");
  EXPECT_NE(status.substr(0, 3), "200");
}

// A utf-8 charset in a meta tag near the start converts the text, so the result holds the GBK
// bytes of the same words. gb2312, no meta, a meta past 1024 bytes and an unknown charset all pass
// the bytes through. reply_bytes always holds the raw body, and the text stops at the first zero
// byte, so "ab\0cd" gives "ab".
TEST_F(HttpFetchTextTest, PageIsDecodedFromItsDeclaredCharset) {
  const std::string gbk_text = "二维码"_gbk;
  struct Case {
    std::string name, body, result;
  };
  const Case cases[] = {
      {"utf-8 meta", "<html><head><meta charset=\"utf-8\"></head>二维码</html>",
       "<html><head><meta charset=\"utf-8\"></head>" + gbk_text + "</html>"},
      {"gb2312 meta",
       "<meta http-equiv=Content-Type content=\"text/html; charset=gb2312\">" + gbk_text,
       "<meta http-equiv=Content-Type content=\"text/html; charset=gb2312\">" + gbk_text},
      {"no meta (script)", "window.code = 200; window.uuid = \"" + gbk_text + "\";",
       "window.code = 200; window.uuid = \"" + gbk_text + "\";"},
      {"meta past the first 1024 bytes", std::string(1100, ' ') + "<meta charset=utf-8>二",
       std::string(1100, ' ') + "<meta charset=utf-8>二"},
      {"unknown charset", "<META CHARSET='x-nothing'>" + gbk_text,
       "<META CHARSET='x-nothing'>" + gbk_text},
      {"zero byte ends the text", std::string("ab\0cd", 5), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetReply({Page(c.body)});
    std::string bytes;
    EXPECT_EQ(HttpFetchText(server_.Url(), {.reply_bytes = &bytes}), c.result);
    EXPECT_EQ(bytes, c.body);
  }
}

// 701 is for a URL with no scheme or a scheme such as ftp, 710 for a caller line with no name, 711
// when the request cannot be sent, and 712 when no valid reply arrives, including past a 1-second
// time-out. 713 is for a body that breaks off. reply_bytes stays "unset" unless body bytes
// arrived, and only the 713 case returns text: the 2 bytes read.
TEST(HttpFetchTextFailureTest, NumberedMessages) {
  LoopbackServer server;
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::RefusingPort()) + "/";
  struct Case {
    std::string name, url;
    std::optional<ScriptedReply> reply;
    std::string header_lines;
    int timeout_s;
    std::string status, bytes;
  };
  const Case cases[] = {
      {"no scheme", "127.0.0.1/x", std::nullopt, "", 0, "701 解析URL地址失败!"_gbk, "unset"},
      {"other scheme", "ftp://127.0.0.1/", std::nullopt, "", 0, "701 解析URL地址失败!"_gbk,
       "unset"},
      {"line without a name", server.Url(), std::nullopt, "Bad line", 0, "710 设置协议头失败!"_gbk,
       "unset"},
      {"refused", refused, std::nullopt, "", 0, "711 发送请求失败!"_gbk, "unset"},
      {"reset", server.Url(), ScriptedReply{.reset = true}, "", 0, "712 服务器未响应!"_gbk,
       "unset"},
      {"no status line", server.Url(), ScriptedReply{"hello\r\n\r\n"}, "", 0,
       "712 服务器未响应!"_gbk, "unset"},
      {"silent past the time-out", server.Url(),
       ScriptedReply{.raw = "", .delay = std::chrono::seconds(20)}, "", 1, "712 服务器未响应!"_gbk,
       "unset"},
      {"broken chunking", server.Url(),
       ScriptedReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n"}, "",
       0, "713 读取数据失败!"_gbk, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) server.SetReply(*c.reply);
    std::string status;
    std::string bytes = "unset";
    const std::string text = HttpFetchText(c.url, {.header_lines = c.header_lines,
                                                   .timeout_s = c.timeout_s,
                                                   .status_text = &status,
                                                   .reply_bytes = &bytes});
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(text, c.bytes == "unset" ? "" : c.bytes);
  }
}

// An unsigned certificate fails with 711, the same message as a refused connection. The CA file is
// cleared at the end so other tests do not inherit it.
TEST(HttpFetchTextTlsTest, UntrustedCertificateFailsToSend) {
  testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  SetExtraCaFile(certificates.ca_file());
  LoopbackServer trusted(certificates.server());
  LoopbackServer rogue(certificates.untrusted_server());
  std::string status;
  EXPECT_EQ(HttpFetchText(trusted.Url(), {.status_text = &status}), "ok");
  EXPECT_EQ(status, "200 OK");
  EXPECT_EQ(HttpFetchText(rogue.Url(), {.status_text = &status}), "");
  EXPECT_EQ(status, "711 发送请求失败!"_gbk);
  SetExtraCaFile("");
}

// A stop while the reply is delayed ends the call with empty text and message 712.
TEST(HttpFetchTextStopTest, StoppedCallReportsNoReply) {
  LoopbackServer server;
  server.SetReply({.raw = Page("late"), .delay = std::chrono::seconds(20)});
  std::stop_source stop;
  std::string status;
  std::string text = "unset";
  std::thread caller([&] {
    text = HttpFetchText(server.Url(), {.status_text = &status, .stop = stop.get_token()});
  });
  ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(10)));
  stop.request_stop();
  caller.join();
  EXPECT_EQ(text, "");
  EXPECT_EQ(status, "712 服务器未响应!"_gbk);
}

}  // namespace
}  // namespace lanling

namespace lanling {
namespace {

// Through the proxy, the absolute-form request carries both Basic credential lines. In the second
// check, searching for "Authorization:" also matches "Proxy-Authorization:", so neither line may
// appear.
TEST(HttpFetchTextProxyTest, CredentialsGoToServerAndProxy) {
  testing::LoopbackServer proxy;
  const std::string target = "127.0.0.1:" + std::to_string(testing::RefusingPort());
  EXPECT_EQ(HttpFetchText("http://" + target + "/q?a=1",
                          {.user_name = "u",
                           .password = "p",
                           .proxy = "127.0.0.1:" + std::to_string(proxy.port()),
                           .proxy_user_name = "pu",
                           .proxy_password = "pp"}),
            "ok");
  const std::vector<std::string> lines = testing::RequestHeadLines(proxy.LastRequest());
  EXPECT_EQ(lines.front(), "GET http://" + target + "/q?a=1 HTTP/1.1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Authorization: Basic dTpw"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Proxy-Authorization: Basic cHU6cHA="),
            lines.end());

  // A user name without its password sends no credentials.
  EXPECT_EQ(HttpFetchText(proxy.Url(), {.user_name = "u"}), "ok");
  EXPECT_EQ(proxy.LastRequest().find("Authorization:"), std::string::npos);
}

}  // namespace
}  // namespace lanling
