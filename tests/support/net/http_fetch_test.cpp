/*
 * Tests HttpFetch and the URL splitting helpers against a loopback server that records each raw
 * request and answers with scripted replies. Most tests make one call, then read the server's last
 * request for its request line, header lines and body, or read the cookie and header
 * out-parameters. Out-parameters start as "stale" so a test can see a failing call clear them. The
 * HTTPS group points the extra CA file at test certificates, and that setting stays in effect
 * until TearDown resets it.
 */
#include "support/net/http_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <thread>

#include "support/net/curl_transfer.h"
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

// The User-Agent line sent when the caller gives none, built from kDefaultAgent so the
// expectations follow that constant.
const std::string kAgentLine = "User-Agent: " + std::string(kDefaultAgent);

// Hosts come back lower-cased and the scheme matches in any case. A missing port means 443 for
// https and 80 otherwise, including when there is no scheme. The path keeps its query and
// fragment, or is "/" when absent. A port that is not a number, as in "h:abc", gives port 0, while
// the host-with-port form keeps "h:abc" as written.
TEST(UrlSplitTest, Cases) {
  struct Case {
    std::string url;
    std::string host, host_with_port;
    int port;
    std::string path;
  };
  const Case cases[] = {
      {"https://WX.QQ.com:8443/cgi-bin/x?a=1&b=2", "wx.qq.com", "wx.qq.com:8443", 8443,
       "/cgi-bin/x?a=1&b=2"},
      {"https://wx.qq.com", "wx.qq.com", "wx.qq.com", 443, "/"},
      {"HTTPS://wx.qq.com/", "wx.qq.com", "wx.qq.com", 443, "/"},
      {"http://127.0.0.1:8080", "127.0.0.1", "127.0.0.1:8080", 8080, "/"},
      {"login.wx.qq.com/jslogin?x=y", "login.wx.qq.com", "login.wx.qq.com", 80, "/jslogin?x=y"},
      {"http://h:abc/p", "h", "h:abc", 0, "/p"},
      {"http://t/p#frag", "t", "t", 80, "/p#frag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlHost(c.url), c.host);
    EXPECT_EQ(UrlHost(c.url, true), c.host_with_port);
    EXPECT_EQ(UrlPort(c.url), c.port);
    EXPECT_EQ(UrlPath(c.url), c.path);
  }
}

class HttpFetchTest : public ::testing::Test {
 protected:
  // The request head after the Host line, which curl always writes first.
  Lines SentLines() {
    const std::string raw = server_.LastRequest();
    // Index 0 is the request line, so index 1 must be Host; every test using SentLines also checks
    // that Host carries the server's port.
    EXPECT_EQ(RequestHeadLines(raw).at(1), "Host: 127.0.0.1:" + std::to_string(server_.port()));
    return SentHeaderLines(raw);
  }

  LoopbackServer server_;
};

// With no options the five default lines go out in this fixed order, and the Referer is the
// requested URL itself.
TEST_F(HttpFetchTest, PlainGetSendsTheDefaultLinesInOrderAndNothingElse) {
  const std::string url = server_.Url("/p?q=1");
  EXPECT_EQ(HttpFetch(url), "ok");
  EXPECT_EQ(RequestHeadLines(server_.LastRequest()).front(), "GET /p?q=1 HTTP/1.1");
  EXPECT_EQ(SentLines(), (Lines{"Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
                                "Content-Type: application/x-www-form-urlencoded", kAgentLine}));
}

// The Accept check is case-sensitive, so "accept:" still gets the default Accept, while a
// lower-case "user-agent:" does drop the default agent. A line whose name contains User-Agent,
// such as X-Old-User-Agent, goes out as given and also supplies the value of the last User-Agent
// line. Given cookies add their own Cookie line even beside a caller's Cookie line, and an empty
// cookie string adds none.
TEST_F(HttpFetchTest, CallerLinesDecideWhichDefaultsAreAdded) {
  const std::string url = server_.Url("/");
  const std::string tail = "Referer: " + url;
  struct Case {
    std::string header_lines;
    std::string* cookies;
    Lines sent;
  };
  std::string given = "a=1; b=2";
  std::string given_empty;
  const Case cases[] = {
      {"Accept: application/json, text/plain, */*",
       nullptr,
       {"Accept: application/json, text/plain, */*", tail, "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded", kAgentLine}},
      {"accept: text/x",
       nullptr,
       {"accept: text/x", "Accept: */*", tail, "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded", kAgentLine}},
      {"user-agent: X",
       nullptr,
       {"user-agent: X", "Accept: */*", tail, "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded"}},
      {"X-Old-User-Agent: legacy/1\r\nReferer: r\r\nContent-Type: text/plain\r\nAccept-Language: "
       "en",
       nullptr,
       {"X-Old-User-Agent: legacy/1", "Referer: r", "Content-Type: text/plain",
        "Accept-Language: en", "Accept: */*", "User-Agent: legacy/1"}},
      {"Cookie: z=9",
       &given,
       {"Cookie: z=9", "Accept: */*", tail, "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded", "Cookie: a=1; b=2", kAgentLine}},
      {"",
       &given_empty,
       {"Accept: */*", tail, "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded", kAgentLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header_lines);
    EXPECT_EQ(HttpFetch(url, {.cookies = c.cookies, .header_lines = c.header_lines}), "ok");
    EXPECT_EQ(SentLines(), c.sent);
  }
}

// Unknown method numbers such as 7 or -1 fall back to GET, and GET never sends a body. For POST,
// non-empty body_bytes wins over body. HEAD sends body_bytes too, and its result is empty even
// though the reply carries "ok".
TEST_F(HttpFetchTest, MethodsAndBodies) {
  // Built with an explicit length so all 3 bytes, including the zero, are kept.
  const std::string with_zero("b\0b", 3);
  struct Case {
    int method;
    std::string body, body_bytes;
    std::string request_line, sent_body;
  };
  const Case cases[] = {
      {7, "ignored", "", "GET / HTTP/1.1", ""},
      {-1, "", "", "GET / HTTP/1.1", ""},
      {kHttpGet, "ignored", "", "GET / HTTP/1.1", ""},
      {kHttpPost, "a=1", "", "POST / HTTP/1.1", "a=1"},
      {kHttpPost, "a=1", with_zero, "POST / HTTP/1.1", with_zero},
      {kHttpPost, "", "", "POST / HTTP/1.1", ""},
      {kHttpHead, "", with_zero, "HEAD / HTTP/1.1", with_zero},
  };
  server_.SetReply({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_line + " " + std::to_string(c.method));
    const std::string body =
        HttpFetch(server_.Url(), {.method = c.method, .body = c.body, .body_bytes = c.body_bytes});
    EXPECT_EQ(body, c.request_line.starts_with("HEAD") ? "" : "ok");
    const std::string raw = server_.LastRequest();
    EXPECT_EQ(RequestHeadLines(raw).front(), c.request_line);
    EXPECT_EQ(RequestBody(raw), c.sent_body);
    // Content-Length goes out for every POST, even an empty one, and otherwise only when bytes are
    // sent, as in the 3-byte HEAD case.
    const bool has_length = raw.find("\r\nContent-Length: ") != std::string::npos;
    EXPECT_EQ(has_length, c.request_line.starts_with("POST") || !c.sent_body.empty());
  }
}

// Set-Cookie names are matched in any case, and attributes such as Path are dropped from
// returned_cookies. The returned header block spells those names as Set-Cookie. In a merge the
// reply's cookies come first and replace a given cookie of the same name (sid=x becomes sid=abc),
// and the rest follow. When cookies are given, returned_cookies is joined with ";" and no space.
TEST_F(HttpFetchTest, ReplyCookiesAreScannedAndMergedIntoGivenCookies) {
  server_.SetReply(
      {"HTTP/1.1 200 OK\r\nset-cookie: sid=abc; Path=/\r\nSET-COOKIE: uin=1\r\n"
       "Content-Length: 2\r\n\r\nok"});
  std::string returned;
  std::string headers;
  EXPECT_EQ(HttpFetch(server_.Url(), {.returned_cookies = &returned, .returned_headers = &headers}),
            "ok");
  EXPECT_EQ(returned, "sid=abc; uin=1");
  EXPECT_EQ(headers,
            "HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\nSet-Cookie: uin=1\r\n"
            "Content-Length: 2\r\n\r\n");

  std::string cookies = "old=1; sid=x";
  EXPECT_EQ(HttpFetch(server_.Url(), {.cookies = &cookies, .returned_cookies = &returned}), "ok");
  EXPECT_EQ(cookies, "sid=abc; uin=1; old=1");
  EXPECT_EQ(returned, "sid=abc;uin=1");
}

// A bare LF inside a Set-Cookie line must not turn into a header line of a later request.
TEST_F(HttpFetchTest, ControlBytesInReplyCookiesNeverReachTheWire) {
  server_.SetReply(
      {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\nX-Injected: yes\r\nSet-Cookie: b=2\rX-Other: 1\r\n"
       "Content-Length: 2\r\n\r\nok"});
  std::string cookies;
  std::string returned;
  ASSERT_EQ(HttpFetch(server_.Url(), {.cookies = &cookies}), "ok");
  ASSERT_EQ(HttpFetch(server_.Url(), {.returned_cookies = &returned}), "ok");
  // The merged cookies and the returned list are each checked for CR, LF and DEL.
  for (const std::string& text : {cookies, returned}) {
    EXPECT_EQ(text.find_first_of("\r\n\x7F"), std::string::npos) << text;
  }
  // A clean reply, so any X- line in the third request's head could only have come from the
  // cookies stored earlier.
  server_.SetReply({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  ASSERT_EQ(HttpFetch(server_.Url(), {.cookies = &cookies}), "ok");
  for (const std::string& line : SentLines()) {
    EXPECT_FALSE(line.starts_with("X-")) << line;
  }
}

// A Cookie value or a caller line holding a bare LF or a bare CR makes the call return empty
// before anything is sent, so the server records no request.
TEST_F(HttpFetchTest, HeaderLineHoldingCrOrLfIsNeverSent) {
  std::string cookies = "a=1\nX-Injected: yes";
  EXPECT_EQ(HttpFetch(server_.Url(), {.cookies = &cookies}), "");
  EXPECT_EQ(HttpFetch(server_.Url(), {.header_lines = "X-A: 1\rX-Injected: yes"}), "");
  EXPECT_TRUE(server_.Requests().empty());
}

// The given string is rewritten even when the reply sets no cookies. Spaces around "=" go, and a
// cookie whose value is "deleted" is dropped, so "a = 1; gone=deleted" becomes "a=1". A stale
// returned_cookies is cleared.
TEST_F(HttpFetchTest, GivenCookiesPassThroughTheMergeWhenTheReplySetsNone) {
  std::string cookies = "a = 1; gone=deleted";
  std::string returned = "stale";
  EXPECT_EQ(HttpFetch(server_.Url(), {.cookies = &cookies, .returned_cookies = &returned}), "ok");
  EXPECT_EQ(cookies, "a=1");
  EXPECT_EQ(returned, "");
}

// The chunk payloads join into "abcde", and returned_headers ends at the header block's blank line
// without the trailer.
TEST_F(HttpFetchTest, ChunkedBodyAndTrailersLeaveTheHeaderBlockAlone) {
  server_.SetReply(
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n"});
  std::string headers;
  EXPECT_EQ(HttpFetch(server_.Url(), {.returned_headers = &headers}), "abcde");
  EXPECT_EQ(headers, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
}

// One 5000-byte header line pushes the block past its cap. The body still arrives, but headers and
// returned cookies are cleared and Set-Cookie a=1 is not merged, so cookies keep "k=v".
TEST_F(HttpFetchTest, OversizedHeaderBlockKeepsTheBodyButNoHeaders) {
  server_.SetReply({"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Pad: " + std::string(5000, 'p') +
                    "\r\nContent-Length: 4\r\n\r\nbody"});
  std::string headers = "stale";
  std::string returned = "stale";
  std::string cookies = "k=v";
  EXPECT_EQ(
      HttpFetch(server_.Url(),
                {.cookies = &cookies, .returned_cookies = &returned, .returned_headers = &headers}),
      "body");
  EXPECT_EQ(headers, "");
  EXPECT_EQ(returned, "");
  EXPECT_EQ(cookies, "k=v");
}

// By default the 302 is followed, so the result and returned_headers come from the final reply
// after two requests. With no_redirect the 302's own body, headers and cookie come back after one
// more request, for 3 in all. Names other than Set-Cookie keep their case, as "location:" shows.
TEST_F(HttpFetchTest, RedirectsAreFollowedUnlessSwitchedOff) {
  server_.SetResponder([](const std::string& request) {
    if (request.starts_with("GET /final")) {
      return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal"};
    }
    return ScriptedReply{
        "HTTP/1.1 302 Found\r\nlocation: /final\r\nSet-Cookie: r=1\r\n"
        "Content-Length: 5\r\n\r\nmoved"};
  });
  std::string headers;
  std::string returned;
  EXPECT_EQ(HttpFetch(server_.Url("/start"),
                      {.returned_cookies = &returned, .returned_headers = &headers}),
            "final");
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << headers;
  EXPECT_EQ(server_.Requests().size(), 2U);

  EXPECT_EQ(
      HttpFetch(server_.Url("/start"),
                {.returned_cookies = &returned, .returned_headers = &headers, .no_redirect = true}),
      "moved");
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 302 Found\r\nlocation: /final\r\n")) << headers;
  EXPECT_EQ(returned, "r=1");
  EXPECT_EQ(server_.Requests().size(), 3U);
}

// Through an HTTP proxy the request line carries the absolute URL. For https the first request is
// CONNECT host:port, and the proxy's 403 makes the call return empty.
TEST_F(HttpFetchTest, ProxyGetsAbsoluteRequestsForHttpAndATunnelForHttps) {
  // The proxy never forwards, so the target port may be one nothing listens on.
  const std::string target = "127.0.0.1:" + std::to_string(testing::RefusingPort());
  server_.SetReply({"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied"});
  const std::string proxy = "127.0.0.1:" + std::to_string(server_.port());
  EXPECT_EQ(HttpFetch("http://" + target + "/x?y=1", {.proxy = proxy}), "proxied");
  EXPECT_EQ(RequestHeadLines(server_.LastRequest()).front(),
            "GET http://" + target + "/x?y=1 HTTP/1.1");

  server_.SetReply({"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"});
  EXPECT_EQ(HttpFetch("https://" + target + "/x", {.proxy = proxy}), "");
  EXPECT_EQ(RequestHeadLines(server_.LastRequest()).front(), "CONNECT " + target + " HTTP/1.1");
}

// A reply with no usable status line or header block returns empty and clears the headers. A body
// that breaks off after a good header block keeps the bytes received and keeps the headers. In
// every case "a = 1" still becomes "a=1", so the cookie merge runs even on failure.
TEST_F(HttpFetchTest, BrokenRepliesFailWithoutHeaders) {
  // The reply comes last: GCC 12 at -O2 and above wrongly reports its string as maybe
  // uninitialized on the clean-up path of a member initialised after it.
  struct Case {
    std::string name;
    std::string body;
    bool headers_kept;
    ScriptedReply reply;
  };
  // The last case streams 8 << 20, that is 8,388,608, filler bytes into a single header line.
  const Case cases[] = {
      {"no status line", "", false, {"just some text\r\n\r\n"}},
      {"reset", "", false, {.reset = true}},
      {"closed without a reply", "", false, {""}},
      {"cut inside the header block", "", false, {"HTTP/1.1 200 OK\r\nContent-Le"}},
      {"broken chunking",
       "hello",
       true,
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nZZ\r\nxx"}},
      {"body shorter than its length",
       "short",
       true,
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort"}},
      {"header line without a colon",
       "",
       false,
       {"HTTP/1.1 200 OK\r\nNoColonHere\r\nContent-Length: 2\r\n\r\nok"}},
      {"endless header line",
       "",
       false,
       {.raw = "HTTP/1.1 200 OK\r\nX-Big: ", .filler_bytes = 8 << 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetReply(c.reply);
    std::string headers = "stale";
    std::string cookies = "a = 1";
    EXPECT_EQ(HttpFetch(server_.Url(), {.cookies = &cookies, .returned_headers = &headers}),
              c.body);
    EXPECT_EQ(headers.starts_with("HTTP/1.1 200 OK\r\n"), c.headers_kept) << headers;
    if (!c.headers_kept) {
      EXPECT_EQ(headers, "");
    }
    EXPECT_EQ(cookies, "a=1");
  }
}

// A GET, a POST and another GET to one host make three requests over a single accepted connection.
TEST_F(HttpFetchTest, CallsToAHostShareOneConnection) {
  EXPECT_EQ(HttpFetch(server_.Url("/a")), "ok");
  EXPECT_EQ(HttpFetch(server_.Url("/b"), {.method = kHttpPost, .body = "x=1"}), "ok");
  EXPECT_EQ(HttpFetch(server_.Url("/c")), "ok");
  EXPECT_EQ(server_.Requests().size(), 3U);
  EXPECT_EQ(server_.Connections(), 1U);
}

// When each reply closes its connection, every call opens a new one: three calls give three
// connections.
TEST_F(HttpFetchTest, ConnectionTheServerClosedIsReopened) {
  server_.SetReply({.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", .close_after = true});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(HttpFetch(server_.Url()), "ok");
  EXPECT_EQ(server_.Requests().size(), 3U);
  EXPECT_EQ(server_.Connections(), 3U);
}

// A kept connection that dies under a request: a GET goes again on a fresh connection, a POST
// never goes twice (the server may have acted on it).
TEST_F(HttpFetchTest, RequestResentOnAFreshConnectionOnlyWhenItMayGoTwice) {
  std::atomic<int> resets_left = 0;
  server_.SetResponder([&](const std::string&) {
    if (resets_left > 0) {
      --resets_left;
      return ScriptedReply{.reset = true};
    }
    return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
  });
  auto count = [&](std::string_view request_line) {
    const Lines requests = server_.Requests();
    return std::count_if(requests.begin(), requests.end(),
                         [&](const std::string& r) { return r.starts_with(request_line); });
  };
  // The warm-up leaves a kept connection, so the following reset hits a reused connection.
  ASSERT_EQ(HttpFetch(server_.Url("/warm")), "ok");
  resets_left = 1;
  EXPECT_EQ(HttpFetch(server_.Url("/get")), "ok");
  EXPECT_EQ(count("GET /get "), 2);

  resets_left = 1;
  // The reset POST is not retried and returns empty. The next POST, with no reset pending,
  // succeeds and brings the count to 2.
  EXPECT_EQ(HttpFetch(server_.Url("/post"), {.method = kHttpPost, .body = "k=1"}), "");
  EXPECT_EQ(count("POST /post "), 1);
  EXPECT_EQ(HttpFetch(server_.Url("/post"), {.method = kHttpPost, .body = "k=1"}), "ok");
  EXPECT_EQ(count("POST /post "), 2);
}

// With whole_body_only, the two cut-off replies that BrokenRepliesFailWithoutHeaders shows keeping
// "short" or "hello" return empty and clear headers instead.
TEST_F(HttpFetchTest, WholeBodiesOnlyRefusesACutOffBody) {
  const std::string raws[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nZZ\r\nxx",
  };
  for (const std::string& raw : raws) {
    SCOPED_TRACE(raw);
    server_.SetReply({raw});
    std::string headers = "stale";
    EXPECT_EQ(HttpFetch(server_.Url(), {.returned_headers = &headers, .whole_body_only = true}),
              "");
    EXPECT_EQ(headers, "");
  }
  server_.SetReply({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwhole"});
  EXPECT_EQ(HttpFetch(server_.Url(), {.whole_body_only = true}), "whole");
}

// Even on a refused connection the given cookies go through the merge, and stale headers are
// cleared.
TEST(HttpFetchFailureTest, RefusedConnectionStillMergesGivenCookies) {
  std::string cookies = "a = 1";
  std::string headers = "stale";
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::RefusingPort()) + "/";
  EXPECT_EQ(HttpFetch(url, {.cookies = &cookies, .returned_headers = &headers}), "");
  EXPECT_EQ(cookies, "a=1");
  EXPECT_EQ(headers, "");
}

TEST_F(HttpFetchTest, BodyOverTheCapFails) {
  server_.SetReply({.raw = "HTTP/1.1 200 OK\r\nContent-Length: " +
                           std::to_string(curl::kReplyCapBytes + 1) + "\r\n\r\n",
                    .filler_bytes = curl::kReplyCapBytes + 1});
  std::string headers = "stale";
  EXPECT_EQ(HttpFetch(server_.Url(), {.returned_headers = &headers}), "");
  EXPECT_EQ(headers, "");

  // A caller's own cap is lower: a JSON reply far smaller than the transport's cap.
  server_.SetReply({.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2001\r\n\r\n", .filler_bytes = 2001});
  // The caller's cap is inclusive: 2000 refuses the 2001-byte body, while 2001 returns all of it.
  EXPECT_EQ(HttpFetch(server_.Url(), {.reply_cap = 2000}), "");
  EXPECT_EQ(HttpFetch(server_.Url(), {.reply_cap = 2001}), std::string(2001, 'x'));
}

// The reply is held for 20 seconds, and waiting for the request makes sure the stop lands on a
// request in flight, which then returns empty.
TEST_F(HttpFetchTest, StopTokenEndsAPendingRequest) {
  server_.SetReply({.raw = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate",
                    .delay = std::chrono::seconds(20)});
  std::stop_source stop;
  std::string body = "unset";
  std::thread caller([&] { body = HttpFetch(server_.Url(), {.stop = stop.get_token()}); });
  ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(10)));
  stop.request_stop();
  caller.join();
  EXPECT_EQ(body, "");
}

// A token stopped before the call makes it return empty with no request reaching the server.
TEST(HttpFetchStopTest, AlreadyStoppedCallSendsNothing) {
  LoopbackServer server;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(HttpFetch(server.Url(), {.stop = stop.get_token()}), "");
  EXPECT_TRUE(server.Requests().empty());
}

// SetUp fails the test if the certificates could not be made; TearDown clears the extra CA file
// for later tests.
class HttpsFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(certificates_.ok()); }
  void TearDown() override { SetExtraCaFile(""); }

  testing::TestCertificates certificates_;
};

TEST_F(HttpsFetchTest, ServerSignedByTheExtraCaIsTrusted) {
  LoopbackServer server(certificates_.server());
  EXPECT_EQ(HttpFetch(server.Url()), "");  // the system store alone does not know our CA
  SetExtraCaFile(certificates_.ca_file());
  EXPECT_EQ(HttpFetch(server.Url()), "ok");
}

// The speech token's URL carries a secret: a redirect must not hand it over in clear.
TEST_F(HttpsFetchTest, RedirectThatLeavesHttpsIsRefused) {
  SetExtraCaFile(certificates_.ca_file());
  LoopbackServer plain;
  LoopbackServer server(certificates_.server());
  server.SetResponder([&](const std::string& request) {
    if (request.starts_with("GET /final")) {
      return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal"};
    }
    const std::string to = request.starts_with("GET /secure") ? server.Url("/final")
                                                              : plain.Url("/leak?secret=1");
    return ScriptedReply{"HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n"};
  });
  // /secure redirects within the HTTPS server and is followed. /plain redirects to the plain
  // server, is refused, and the plain server sees no request.
  EXPECT_EQ(HttpFetch(server.Url("/secure?secret=1")), "final");
  EXPECT_EQ(HttpFetch(server.Url("/plain?secret=1")), "");
  EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(HttpsFetchTest, CallsReuseTheTlsConnection) {
  SetExtraCaFile(certificates_.ca_file());
  LoopbackServer server(certificates_.server());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(HttpFetch(server.Url()), "ok");
  EXPECT_EQ(server.Connections(), 1U);
}

// A certificate the extra CA did not sign fails, and a missing CA file fails even for the trusted
// server. A TLS stream closed abruptly mid-body keeps the 4 bytes received and the headers. One
// cut inside the header block returns empty and clears them.
TEST_F(HttpsFetchTest, UntrustedOrTruncatedTlsFails) {
  SetExtraCaFile(certificates_.ca_file());
  {
    LoopbackServer rogue(certificates_.untrusted_server());
    EXPECT_EQ(HttpFetch(rogue.Url()), "");
  }
  SetExtraCaFile(certificates_.ca_file() + ".missing");
  {
    LoopbackServer server(certificates_.server());
    EXPECT_EQ(HttpFetch(server.Url()), "");
  }
  SetExtraCaFile(certificates_.ca_file());
  LoopbackServer server(certificates_.server());
  server.SetReply(
      {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", .abrupt_close = true});
  std::string headers;
  EXPECT_EQ(HttpFetch(server.Url(), {.returned_headers = &headers}), "half");
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK")) << headers;
  server.SetReply({.raw = "HTTP/1.1 200 OK\r\nContent-", .abrupt_close = true});
  EXPECT_EQ(HttpFetch(server.Url(), {.returned_headers = &headers}), "");
  EXPECT_EQ(headers, "");
}

}  // namespace
}  // namespace lanling
