// The init request's header blocks and the ticket exchange as they go over the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "session/web_session.h"
#include "support/net/http_trust.h"
#include "tests/testing/loopback_server.h"

namespace lanling::testing {
namespace {

using namespace std::chrono_literals;

// Only the two web names are set; every other host keeps SessionHosts' defaults.
SessionHosts WebHosts(std::string primary, std::string secondary) {
  SessionHosts hosts;
  hosts.primary_web = std::move(primary);
  hosts.secondary_web = std::move(secondary);
  return hosts;
}

class LoginWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificates_.ok());
    // The test CA file is added so that HTTPS requests to the loopback server can verify its
    // certificate.
    SetExtraCaFile(certificates_.ca_file());
    // A minimal 200 reply with body {} that closes the connection; these tests read the request
    // the session sent, not what it makes of the reply.
    server_.SetReply(
        {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"});
    // local_ is the loopback server's host:port, used both as a host name in SessionHosts and as
    // web_host, where requests are sent.
    local_ = "127.0.0.1:" + std::to_string(server_.port());
  }

  // Where each of `lines` stands in the request head, in their order; -1 when missing.
  static std::vector<long> Positions(const std::vector<std::string>& head,
                                     const std::vector<std::string>& lines) {
    std::vector<long> at;
    for (const std::string& line : lines) {
      const auto it = std::find(head.begin(), head.end(), line);
      at.push_back(it == head.end() ? -1 : static_cast<long>(it - head.begin()));
    }
    return at;
  }

  TestCertificates certificates_;
  LoopbackServer server_{certificates_.server()};
  std::string local_;
};

// When web_host equals the primary web host, all six block A lines must be present, each after the
// one before it; other lines may come between them.
TEST_F(LoginWireTest, PrimaryHostGetsBlockAInItsOrder) {
  WebSession session(WebHosts(local_, "w2.test"));
  session.Set(&SessionFields::web_host, local_);
  std::string nickname;
  session.InitSession(nickname);
  ASSERT_TRUE(server_.WaitForRequests(1, 5s));
  const auto head = RequestHeadLines(server_.LastRequest());
  ASSERT_FALSE(head.empty());
  // The first 39 characters reach just past r=-, so only the start of the negative r value is
  // fixed.
  EXPECT_EQ(head[0].substr(0, 39), "POST /cgi-bin/mmwebwx-bin/webwxinit?r=-");
  const auto at = Positions(
      head,
      {"Host: " + local_, "Connection: keep-alive", "Accept: application/json, text/plain, */*",
       "User-Agent: Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/51.0.2704.63 Safari/537.36",
       "Content-Type: application/json;charset=UTF-8", "Referer: https://" + local_ + "/"});
  for (std::size_t i = 0; i < at.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(at[i], 0);
    if (i > 0) {
      EXPECT_GT(at[i], at[i - 1]);
    }
  }
}

TEST_F(LoginWireTest, AnyOtherHostGetsBlockBNamingTheSecondaryHost) {
  // The request still goes to web_host; only the lines name the secondary web host.
  WebSession session(WebHosts("w1.test", "w2.test"));
  session.Set(&SessionFields::web_host, local_);
  std::string nickname;
  session.InitSession(nickname);
  ASSERT_TRUE(server_.WaitForRequests(1, 5s));
  const auto head = RequestHeadLines(server_.LastRequest());
  std::vector<std::string> names;
  std::vector<std::string> values;
  // Starting at 1 skips the request line. A name ends at the first colon, and one blank after the
  // colon is dropped, since block A writes one and block B none.
  for (std::size_t i = 1; i < head.size(); ++i) {
    const auto colon = head[i].find(':');
    const std::string name = head[i].substr(0, colon);
    if (name == "Host" || name == "Origin" || name == "Referer" || name == "User-Agent") {
      names.push_back(name);
      std::string value = head[i].substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      values.push_back(value);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Origin", "Referer", "User-Agent"}));
  EXPECT_EQ(values, (std::vector<std::string>{
                        "w2.test", "https://w2.test", "https://w2.test/?&lang=zh_CN",
                        "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
                        "Chrome/55.0.2883.87 Safari/537.36"}));
}

// A 301 reply with Set-Cookie and a ret 0 body is taken as the ticket reply itself. skey becomes
// @k, wxsid stays empty because the body has none, wxuin=7 joins the a=1 cookie, and no request
// goes to /elsewhere. Content-Length 45 covers the 42-character XML and three trailing blanks.
TEST_F(LoginWireTest, TicketExchangeDoesNotFollowARedirect) {
  server_.SetReply({.raw = "HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nSet-Cookie: wxuin=7; "
                           "Path=/\r\nContent-Length: 45\r\nConnection: close\r\n\r\n"
                           "<error><ret>0</ret><skey>@k</skey></error>   "});
  WebSession session(WebHosts(local_, "w2.test"));
  session.Set(&SessionFields::redirect_uri,
              "https://" + local_ + "/cgi-bin/mmwebwx-bin/webwxnewloginpage?ticket=T");
  session.Set(&SessionFields::cookies, "a=1");
  ASSERT_TRUE(session.ExchangeTicket().ok);
  EXPECT_EQ(session.Get(&SessionFields::skey), "@k");
  EXPECT_EQ(session.Get(&SessionFields::wxsid), "");
  EXPECT_EQ(server_.Requests().size(), 1u);
  const auto head = RequestHeadLines(server_.LastRequest());
  EXPECT_EQ(head[0], "GET /cgi-bin/mmwebwx-bin/webwxnewloginpage?ticket=T HTTP/1.1");
  const std::string cookies = session.CopyCookies();
  EXPECT_NE(cookies.find("wxuin=7"), std::string::npos);
  EXPECT_NE(cookies.find("a=1"), std::string::npos);
}

}  // namespace
}  // namespace lanling::testing
