/*
 * Runs ComHttpFetch against a loopback server and checks what went out and what came back: the
 * request line, the order of header lines, the body, the status, the reply headers and the
 * cookies. Tests read the server's last request, so each fetch is checked before the next one
 * replaces it. Options come as a struct built with designated initializers, and the call fills in
 * whichever pointer fields are set.
 */
#include "support/net/com_http_fetch.h"

#include <gtest/gtest.h>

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

// Gives each test its own server. SentLines reads the header lines of the last request that server
// received.
class ComHttpFetchTest : public ::testing::Test {
 protected:
  Lines SentLines() { return SentHeaderLines(server_.LastRequest()); }

  LoopbackServer server_;
};

TEST_F(ComHttpFetchTest, DefaultLinesAreAppendedToTheCallersTextAndSentInOrder) {
  const std::string url = server_.Url("/token?x=1");
  // The default Referer is the requested URL itself, query included.
  const Lines defaults = {"Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
                          "User-Agent: " + std::string(kDefaultAgent),
                          "Content-Type: application/x-www-form-urlencoded"};
  EXPECT_EQ(ComHttpFetch(url), "ok");
  EXPECT_EQ(SentLines(), defaults);

  std::string header_lines;
  // A non-null, empty header_lines receives the lines actually used, joined by CRLF with none
  // after the last.
  EXPECT_EQ(ComHttpFetch(url, {.header_lines = &header_lines}), "ok");
  EXPECT_EQ(header_lines,
            "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\nUser-Agent: " +
                std::string(kDefaultAgent) + "\r\nContent-Type: application/x-www-form-urlencoded");
}

TEST_F(ComHttpFetchTest, CookieComesFirstAndLinesOfOneNameReplaceEachOther) {
  const std::string url = server_.Url();
  std::string cookies = "a=1; b=2";
  // Names compare without case, so x-one: 2 replaces X-One: 1. The line without a colon and the
  // one with an empty value are dropped. The caller's Accept replaces the default one.
  std::string header_lines = "X-One: 1\r\nNoColon\r\nx-one: 2\r\nAccept: text/x\r\nX-Gone: \r\n";
  // Cookie goes before every other line, and the defaults the caller did not name follow the
  // caller's own lines.
  EXPECT_EQ(ComHttpFetch(url, {.cookies = &cookies, .header_lines = &header_lines}), "ok");
  EXPECT_EQ(SentLines(),
            (Lines{"Cookie: a=1; b=2", "x-one: 2", "Accept: text/x", "Referer: " + url,
                   "Accept-Language: zh-cn", "User-Agent: " + std::string(kDefaultAgent),
                   "Content-Type: application/x-www-form-urlencoded"}));
}

TEST_F(ComHttpFetchTest, MethodsAndBodies) {
  struct Case {
    int method;
    std::string body, body_bytes, request_line, sent_body;
  };
  // Method 5 is sent as GET. When body_bytes is not empty it is sent instead of body, NUL bytes
  // included.
  const Case cases[] = {
      {5, "", "", "GET / HTTP/1.1", ""},
      {kHttpPost, "t=1", "", "POST / HTTP/1.1", "t=1"},
      {kHttpPost, "t=1", std::string("\0\1", 2), "POST / HTTP/1.1", std::string("\0\1", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_line);
    EXPECT_EQ(ComHttpFetch(server_.Url(),
                           {.method = c.method, .body = c.body, .body_bytes = c.body_bytes}),
              "ok");
    EXPECT_EQ(RequestHeadLines(server_.LastRequest()).front(), c.request_line);
    EXPECT_EQ(RequestBody(server_.LastRequest()), c.sent_body);
  }
}

TEST_F(ComHttpFetchTest, ReplyHeadersStatusAndCookies) {
  server_.SetReply(
      {"HTTP/1.1 201 Created\r\nset-cookie: sid=abc; Path=/\r\nSET-COOKIE: uin=1\r\n"
       "Content-Type: audio/mp3\r\nContent-Length: 3\r\n\r\nmp3"});
  // The fresh sid replaces the stale one. Fresh cookies come first, followed by kept ones that
  // were not reset.
  std::string cookies = "old=1; sid=x";
  std::string returned;
  std::string headers;
  int status = -1;
  EXPECT_EQ(ComHttpFetch(server_.Url(), {.cookies = &cookies,
                                         .returned_cookies = &returned,
                                         .returned_headers = &headers,
                                         .status = &status}),
            "mp3");
  EXPECT_EQ(status, 201);
  // Returned headers leave out the status line and spell every cookie header Set-Cookie, whatever
  // case the server used.
  EXPECT_EQ(headers,
            "Set-Cookie: sid=abc; Path=/\r\nSet-Cookie: uin=1\r\nContent-Type: audio/mp3\r\n"
            "Content-Length: 3\r\n\r\n");
  EXPECT_EQ(returned, "sid=abc; uin=1");
  EXPECT_EQ(cookies, "sid=abc; uin=1; old=1");
}

TEST_F(ComHttpFetchTest, NoRedirectReturnsTheRedirectItself) {
  server_.SetResponder([](const std::string& request) {
    if (request.starts_with("GET /next")) {
      return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext"};
    }
    return ScriptedReply{"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"};
  });
  int status = 0;
  std::string headers;
  EXPECT_EQ(ComHttpFetch(server_.Url("/login"),
                         {.returned_headers = &headers, .status = &status, .no_redirect = true}),
            "");
  EXPECT_EQ(status, 302);
  EXPECT_EQ(headers, "Location: /next\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(ComHttpFetch(server_.Url("/login"), {.status = &status}), "next");
  EXPECT_EQ(status, 200);
}

TEST_F(ComHttpFetchTest, NoReplyGivesStatusZeroAndEmptyHeaders) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    int timeout_s;
  };
  // Each transfer fails in a different way: no answer within the one-second time-out, a reset
  // connection, or a chunk size that is not hex after the first chunk.
  const Case cases[] = {
      {"silent past the time-out", {.raw = "", .delay = std::chrono::seconds(20)}, 1},
      {"reset", {.reset = true}, 0},
      {"broken chunking",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nnot-hex\r\n"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case keeps one scripted failure from reaching the next.
    LoopbackServer server;
    server.SetReply(c.reply);
    int status = -1;
    // The stale headers and the spaced cookie show that a failure still clears the headers and
    // still tidies the kept cookies.
    std::string headers = "stale";
    std::string cookies = "a = 1";
    EXPECT_EQ(ComHttpFetch(server.Url(), {.cookies = &cookies,
                                          .returned_headers = &headers,
                                          .status = &status,
                                          .timeout_s = c.timeout_s}),
              "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(headers, "");
    EXPECT_EQ(cookies, "a=1");
  }
  int status = -1;
  // With no listener on that port, the connection itself fails, and the status is 0 here too.
  EXPECT_EQ(ComHttpFetch("http://127.0.0.1:" + std::to_string(testing::RefusingPort()) + "/",
                         {.status = &status}),
            "");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace lanling
