// The stand-in as any outside web client meets it: every request a web server accepts gets an
// answer, query values are decoded, both login modes work, and a session's endpoints refuse
// what the real service refuses.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "standin/connection.h"
#include "support/text/text.h"
#include "tests/standin/standin_client.h"

namespace lanling::standin {
namespace {

using testing::FastOptions;
using testing::Get;
using testing::kMm;
using testing::Post;
using testing::SignedInClient;
using namespace std::chrono_literals;

class StrictServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_ = Standin::Start(FastOptions());
    ASSERT_NE(standin_, nullptr);
  }

  // Takes the first quoted string of the jslogin reply as the code, or "" when there is no reply.
  std::string NewUuid(const std::string& query = "appid=wx5a1d3c7e9b2f4a6c&fun=new") {
    auto reply = Get(*standin_, HostRole::kLogin, "/jslogin?" + query);
    return reply ? TextBetween(reply->body, "\"", "\"") : std::string();
  }

  // Scans and confirms the newest code and returns the ticket address's target.
  std::string ConfirmedTicketTarget(const std::string& uuid) {
    EXPECT_TRUE(standin_->ScanLogin());
    EXPECT_TRUE(standin_->ConfirmLogin());
    std::string body;
    // Polls up to three times, because a poll can report the scan (201) before it reports the
    // confirmation (200).
    for (int i = 0; i < 3 && body.find("window.code=200;") == std::string::npos; ++i) {
      auto poll = Get(*standin_, HostRole::kLogin, std::string(kMm) + "login?uuid=" + uuid);
      body = poll ? poll->body : "";
    }
    const std::string uri = TextBetween(body, "redirect_uri=\"", "\"");
    // Strips the scheme and host from the redirect. An empty redirect stays empty, so callers can
    // assert on it.
    return uri.empty() ? uri : uri.substr(uri.find('/', std::strlen("https://")));
  }

  std::unique_ptr<Standin> standin_;
};

TEST(StandinRequestLine, OnlyTheTargetsExtraQuestionMarksAreEscaped) {
  struct Case {
    const char* line;
    const char* expected;
  };
  for (const Case& c : {
           Case{"GET /a?b=c HTTP/1.1", "GET /a?b=c HTTP/1.1"},
           Case{"GET /a?r=https://h/p?mod=desktop&x=?y HTTP/1.1",
                "GET /a?r=https://h/p%3Fmod=desktop&x=%3Fy HTTP/1.1"},
           Case{"GET /a HTTP/1.1", "GET /a HTTP/1.1"},
           Case{"GET /a?? HTTP/1.1", "GET /a?%3F HTTP/1.1"},
           Case{"garbage", "garbage"},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(EscapeExtraQuestionMarks(c.line), c.expected);
  }
}

TEST_F(StrictServiceTest, AQueryWithASecondQuestionMarkIsAnsweredAndLoggedAsSent) {
  const std::string target =
      "/jslogin?appid=wx5a1d3c7e9b2f4a6c&redirect_uri=https://127.0.0.1/cgi-bin/mmwebwx-bin/"
      "webwxnewloginpage?mod=desktop&fun=new&lang=zh_CN";
  // Sent raw because the target's second '?' is what is being tested.
  const std::string reply = testing::RawExchange(
      *standin_, HostRole::kLogin,
      "GET " + target + " HTTP/1.1\r\nHost: " + standin_->Host(HostRole::kLogin) +
          "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("window.QRLogin.code = 200;"), std::string::npos);

  const auto log = standin_->Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/jslogin");
  EXPECT_EQ(log[0].query, target.substr(target.find('?') + 1));
  EXPECT_EQ(log[0].refused_status, 0);
}

// An unknown path should get 404 and an unknown HTTP version 400. Both must still be logged with
// their path, query and status.
TEST_F(StrictServiceTest, RefusedRequestsAreLoggedToo) {
  struct Case {
    const char* name;
    std::string request;
    const char* path;
    int status;
  };
  const std::string host = "Host: " + standin_->Host(HostRole::kPrimaryWeb) + "\r\n";
  const Case cases[] = {
      {"unknown path", "GET /no/such?x=1 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       "/no/such", 404},
      {"unknown protocol version", "GET /odd?x=1 HTTP/7.0\r\n" + host + "\r\n", "/odd", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before each case lets the size check below prove that only this one request was
    // logged.
    standin_->ClearRequests();
    const std::string reply = testing::RawExchange(*standin_, HostRole::kPrimaryWeb, c.request);
    // Spaces around the number keep the match on the status code within the status line.
    EXPECT_NE(reply.find(" " + std::to_string(c.status) + " "), std::string::npos) << reply;
    // Waits for the entry for up to 10 s instead of reading the log once.
    const auto logged = standin_->WaitForRequest(PathIs(c.path), 10s);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->refused_status, c.status);
    EXPECT_EQ(logged->query, "x=1");
    EXPECT_EQ(standin_->Requests().size(), 1u);
  }
}

TEST_F(StrictServiceTest, JsLoginAnswersGetAndPost) {
  // Each literal becomes a string, so the comparison with "GET" compares text, not pointers.
  for (const std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    auto client = testing::ClientFor(*standin_, HostRole::kLogin);
    auto reply = method == "GET" ? client->Get("/jslogin?appid=wx5a1d3c7e9b2f4a6c")
                                 : client->Post("/jslogin?appid=wx5a1d3c7e9b2f4a6c", "",
                                                "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.find("window.QRLogin.code = 200;"), std::string::npos);
    EXPECT_EQ(TextBetween(reply->body, "\"", "\""), standin_->LatestUuid());
  }
}

TEST_F(StrictServiceTest, QueryValuesAreDecodedWhileTheLogKeepsTheirBytes) {
  const std::string uuid = NewUuid();
  // The code ends in "==", so escaping really changes it: Escape gives "...%3D%3D", and the test
  // can tell raw bytes from decoded ones.
  ASSERT_EQ(uuid.substr(uuid.size() - 2), "==");
  const std::string encoded_uuid = SignedInClient::Escape(uuid);
  ASSERT_TRUE(standin_->ScanLogin());
  auto scanned =
      Get(*standin_, HostRole::kLogin, std::string(kMm) + "login?uuid=" + encoded_uuid + "&tip=0");
  ASSERT_TRUE(scanned);
  EXPECT_NE(scanned->body.find("window.code=201;"), std::string::npos);
  // 0 ms only looks at what is already logged; the reply has already arrived, so the poll must be
  // there.
  const auto poll = standin_->WaitForRequest(PathIs(std::string(kMm) + "login"), 0ms);
  ASSERT_TRUE(poll);
  // Param gives the bytes as sent, while DecodedParam gives the percent-decoded value that the
  // service matched against the code.
  EXPECT_EQ(poll->Param("uuid"), encoded_uuid);
  EXPECT_EQ(poll->DecodedParam("uuid"), uuid);

  ASSERT_TRUE(standin_->ConfirmLogin());
  auto confirmed =
      Get(*standin_, HostRole::kLogin, std::string(kMm) + "login?uuid=" + encoded_uuid);
  ASSERT_TRUE(confirmed);
  const std::string uri = TextBetween(confirmed->body, "redirect_uri=\"", "\"");
  const std::string ticket = TextBetween(uri, "ticket=", "&");
  auto exchanged =
      Get(*standin_, HostRole::kPrimaryWeb,
          std::string(kMm) + "webwxnewloginpage?ticket=" + SignedInClient::Escape(ticket) +
              "&uuid=" + encoded_uuid);
  ASSERT_TRUE(exchanged);
  EXPECT_EQ(TextBetween(exchanged->body, "<ret>", "</ret>"), "0");
}

// Desktop mode takes a mod=desktop redirect, whether percent-encoded or raw, together with both
// desktop headers. It answers 301 with ret 0 and the same four cookies a plain web login gets.
// mod=desktop without the headers gives 200 and ret 1203.
TEST_F(StrictServiceTest, DesktopLoginAnswers301WithTheSameDocumentAndCookies) {
  struct Case {
    const char* name;
    const char* jslogin_redirect;
    httplib::Headers headers;
    int status;
    const char* ret;
  };
  const httplib::Headers desktop_headers{{"client-version", "2.0.0"}, {"extspam", "Go8FCIkFEok"}};
  const Case cases[] = {
      {"web", "https%3A%2F%2Fh%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage", {}, 200, "0"},
      {"desktop, encoded",
       "https%3A%2F%2Fh%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage%3Fmod%3Ddesktop",
       desktop_headers, 301, "0"},
      {"desktop, raw", "https://h/cgi-bin/mmwebwx-bin/webwxnewloginpage?mod=desktop",
       desktop_headers, 301, "0"},
      {"desktop without its headers", "https://h/webwxnewloginpage?mod=desktop", {}, 200, "1203"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid =
        NewUuid(std::string("appid=wx5a1d3c7e9b2f4a6c&redirect_uri=") + c.jslogin_redirect);
    const std::string target = ConfirmedTicketTarget(uuid);
    ASSERT_FALSE(target.empty());
    auto reply = Get(*standin_, HostRole::kPrimaryWeb, target, c.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(TextBetween(reply->body, "<ret>", "</ret>"), c.ret);
    // Only a successful exchange carries a session whose wxsid and cookies can be compared.
    if (std::string(c.ret) == "0") {
      EXPECT_EQ(TextBetween(reply->body, "<wxsid>", "</wxsid>"),
                standin_->SessionCredentials()->wxsid);
      EXPECT_EQ(reply->get_header_value_count("Set-Cookie"), 4u);
    }
  }
}

// With the hosts checked, only the session's own web host and the push host that goes with it
// know the session; the others answer 1100 at once, whatever the request carries.
TEST_F(StrictServiceTest, SyncCheckIsAnsweredAtTheSessionsHostsAndRefusedElsewhere) {
  struct Case {
    HostRole signed_in_at;
    HostRole asked;
    const char* retcode;
  };
  const Case cases[] = {
      {HostRole::kPrimaryWeb, HostRole::kPrimaryPush, "0"},
      {HostRole::kPrimaryWeb, HostRole::kPrimaryWeb, "0"},
      {HostRole::kPrimaryWeb, HostRole::kSecondaryPush, "1100"},
      {HostRole::kPrimaryWeb, HostRole::kSecondaryWeb, "1100"},
      {HostRole::kSecondaryWeb, HostRole::kSecondaryPush, "0"},
      {HostRole::kSecondaryWeb, HostRole::kSecondaryWeb, "0"},
      {HostRole::kSecondaryWeb, HostRole::kPrimaryPush, "1100"},
      {HostRole::kSecondaryWeb, HostRole::kPrimaryWeb, "1100"},
  };
  // Host checking stays on for all eight cases, and each case signs in afresh at its own web host.
  standin_->SetCondition(Condition::kCheckedHosts, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(HostRoleName(c.signed_in_at)) + " asked at " + HostRoleName(c.asked));
    SignedInClient client(*standin_, c.signed_in_at);
    ASSERT_TRUE(client.ok());
    // News waiting: a right host answers at once too.
    (void)standin_->Deliver({TextMessage("x")});
    const std::string reply = client.SyncCheck(c.asked);
    EXPECT_EQ(TextBetween(reply, "retcode:\"", "\""), c.retcode) << reply;
    if (std::string(c.retcode) == "0") {
      EXPECT_NE(reply.find("selector:\"2\""), std::string::npos);
    }
    // Sync works even after a refused check, and taking the message here leaves none pending for
    // the next case.
    ASSERT_EQ(client.Sync()["AddMsgCount"], 1);
  }
  // Unchecked, a web host still answers a check instead of refusing the path.
  standin_->SetCondition(Condition::kCheckedHosts, false);
  SignedInClient client(*standin_);
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(TextBetween(client.SyncCheck(HostRole::kSecondaryWeb), "retcode:\"", "\""), "0");
}

// The requests below carry no Cookie header. With hosts checked, synccheck answers 1102 and init
// 1100; unchecked, both answer 1101.
TEST_F(StrictServiceTest, RequestsWithoutTheSessionCookiesGetTheServicesCodes) {
  struct Case {
    bool checked;
    const char* sync_check;
    int init;
  };
  for (const Case& c : {Case{true, "1102", 1100}, Case{false, "1101", 1101}}) {
    SCOPED_TRACE(c.checked);
    standin_->SetCondition(Condition::kCheckedHosts, c.checked);
    SignedInClient client(*standin_);
    ASSERT_TRUE(client.ok());
    const auto& k = client.credentials();
    auto check = Get(*standin_, HostRole::kPrimaryPush,
                     std::string(kMm) + "synccheck?r=1&skey=" + SignedInClient::Escape(k.skey) +
                         "&sid=" + SignedInClient::Escape(k.wxsid) + "&uin=" + k.wxuin +
                         "&deviceid=e1&synckey=" + SignedInClient::Escape(client.KeyText()));
    ASSERT_TRUE(check);
    EXPECT_EQ(TextBetween(check->body, "retcode:\"", "\""), c.sync_check);
    auto init = Post(*standin_, HostRole::kPrimaryWeb,
                     std::string(kMm) + "webwxinit?r=-1&pass_ticket=" + k.pass_ticket,
                     nlohmann::json{{"BaseRequest", client.BaseRequest()}}.dump());
    ASSERT_TRUE(init);
    EXPECT_EQ(nlohmann::json::parse(init->body)["BaseResponse"]["Ret"], c.init);
    // With its cookies the same session is still good.
    EXPECT_EQ(client.Init()["BaseResponse"]["Ret"], 0);
  }
}

TEST_F(StrictServiceTest, ATicketIsGoodOnceAndAnUnknownCodeAnswers400) {
  standin_->SetCondition(Condition::kTicketOnce, true);
  const std::string target = ConfirmedTicketTarget(NewUuid());
  ASSERT_FALSE(target.empty());
  // The same ticket address is used twice: the first time it yields ret 0, the second time 1203.
  for (const char* ret : {"0", "1203"}) {
    auto reply = Get(*standin_, HostRole::kPrimaryWeb, target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(TextBetween(reply->body, "<ret>", "</ret>"), ret);
  }
  // Held for nothing: the login host knows at once that it never gave this code out.
  standin_->SetCondition(Condition::kTicketOnce, false);
  // Without kTicketOnce, an unknown code is still answered as waiting (408). With the condition
  // on, it gets 400 at once.
  const auto held = Get(*standin_, HostRole::kLogin, std::string(kMm) + "login?uuid=nosuch==");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "window.code=408;");
  standin_->SetCondition(Condition::kTicketOnce, true);
  const auto unknown = Get(*standin_, HostRole::kLogin, std::string(kMm) + "login?uuid=nosuch==");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, "window.code=400;");
}

TEST_F(StrictServiceTest, AnAccountRefusedOnTheWebSignsInOnlyInDesktopMode) {
  standin_->SetCondition(Condition::kPlainLoginRefused, true);
  const std::string plain = ConfirmedTicketTarget(NewUuid());
  auto refused = Get(*standin_, HostRole::kPrimaryWeb, plain);
  ASSERT_TRUE(refused);
  EXPECT_EQ(TextBetween(refused->body, "<ret>", "</ret>"), "1203");
  // A refused web login must leave no session behind.
  EXPECT_FALSE(standin_->SessionCredentials());

  const std::string desktop = ConfirmedTicketTarget(
      NewUuid("appid=wx5a1d3c7e9b2f4a6c&redirect_uri=https%3A%2F%2Fh%2Fcgi-bin%2Fmmwebwx-bin%2F"
              "webwxnewloginpage%3Fmod%3Ddesktop"));
  auto signed_in = Get(*standin_, HostRole::kPrimaryWeb, desktop,
                       {{"client-version", "2.0.0"}, {"extspam", "Go8FCIkFEok"}});
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 301);
  EXPECT_EQ(TextBetween(signed_in->body, "<ret>", "</ret>"), "0");
}

// Addressed by name, the cookies name the domain the service's hosts share, so that they reach
// the push host; addressed by number they stay with their host.
TEST_F(StrictServiceTest, CookiesNameTheSharedDomainWhenTheHostIsAddressedByName) {
  struct Case {
    const char* host;
    bool attributes;
    const char* domain;  // "" for none
  };
  const std::string port = ":" + std::to_string(standin_->Port(HostRole::kPrimaryWeb));
  const Case cases[] = {
      {"wx.lanling.test", false, "lanling.test"},
      {"wx.lanling.test", true, "lanling.test"},
      {"web.example", false, "web.example"},
      {"localhost", false, "localhost"},
      {"127.0.0.1", false, ""},
      {"127.0.0.1", true, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.attributes ? " with attributes" : ""));
    standin_->SetCondition(Condition::kCookieAttributes, c.attributes);
    auto home = Get(*standin_, HostRole::kPrimaryWeb, "/", {{"Host", c.host + port}});
    ASSERT_TRUE(home);
    const std::string cookie = home->get_header_value("Set-Cookie");
    // An empty expected domain means no Domain attribute may appear at all.
    if (*c.domain == '\0') {
      EXPECT_EQ(cookie.find("Domain="), std::string::npos) << cookie;
    } else {
      // The trailing ';' stops a longer domain from matching.
      EXPECT_NE(cookie.find("; Domain=" + std::string(c.domain) + ";"), std::string::npos)
          << cookie;
    }
  }
}

// For each of the three codes, a new session is made and then dropped with that code. Init, sync,
// synccheck and the other JSON endpoints must all answer the code, and the image endpoint must
// answer an empty body.
TEST_F(StrictServiceTest, ADeadSessionAnswersItsCodeOnEverySessionEndpoint) {
  for (const int code : {1100, 1101, 1102}) {
    SCOPED_TRACE(code);
    SignedInClient client(*standin_);
    ASSERT_TRUE(client.ok());
    // The image is delivered before the drop, so its id exists when the dead session asks for it.
    const auto ids = standin_->Deliver({ImageMessage("\xFF\xD8jpeg")});
    standin_->DropSession(code);
    EXPECT_EQ(client.Init()["BaseResponse"]["Ret"], code);
    EXPECT_EQ(client.Sync()["BaseResponse"]["Ret"], code);
    EXPECT_EQ(TextBetween(client.SyncCheck(), "retcode:\"", "\""), std::to_string(code));
    for (const char* endpoint : {"webwxstatusnotify", "webwxbatchgetcontact", "webwxsendmsg"}) {
      SCOPED_TRACE(endpoint);
      auto reply = client.Post(endpoint, {{"BaseRequest", client.BaseRequest()}});
      ASSERT_TRUE(reply);
      EXPECT_EQ(nlohmann::json::parse(reply->body)["BaseResponse"]["Ret"], code);
    }
    auto image = Get(*standin_, HostRole::kPrimaryWeb,
                     std::string(kMm) + "webwxgetmsgimg?MsgID=" + ids[0] +
                         "&skey=" + SignedInClient::Escape(client.credentials().skey),
                     client.CookieHeader());
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->body.empty());
  }
}

TEST_F(StrictServiceTest, ContactAndMessageEndpointsOfAGeneralClient) {
  SignedInClient client(*standin_);
  ASSERT_TRUE(client.ok());
  const auto& c = client.credentials();

  auto notify = client.Post("webwxstatusnotify?pass_ticket=" + c.pass_ticket,
                            {{"BaseRequest", client.BaseRequest()},
                             {"Code", 3},
                             {"FromUserName", standin_->options().user_name},
                             {"ToUserName", standin_->options().user_name}});
  ASSERT_TRUE(notify);
  const auto notified = nlohmann::json::parse(notify->body);
  EXPECT_EQ(notified["BaseResponse"]["Ret"], 0);
  EXPECT_FALSE(notified["MsgID"].get<std::string>().empty());

  auto contacts = Get(*standin_, HostRole::kPrimaryWeb,
                      std::string(kMm) + "webwxgetcontact?lang=zh_CN&pass_ticket=" + c.pass_ticket +
                          "&seq=0&skey=" + c.skey,
                      client.CookieHeader());
  ASSERT_TRUE(contacts);
  const auto list = nlohmann::json::parse(contacts->body);
  EXPECT_EQ(list["BaseResponse"]["Ret"], 0);
  // MemberCount must equal the length of MemberList.
  ASSERT_EQ(list["MemberCount"], list["MemberList"].size());
  bool payment_account = false;
  for (const auto& member : list["MemberList"]) {
    payment_account = payment_account || member["UserName"] == kPaymentAccountUserName;
  }
  EXPECT_TRUE(payment_account);
  EXPECT_EQ(PaymentMessage(PaymentNotice{}).from_user_name, kPaymentAccountUserName);

  auto batch = client.Post("webwxbatchgetcontact?type=ex&pass_ticket=" + c.pass_ticket,
                           {{"BaseRequest", client.BaseRequest()},
                            {"Count", 2},
                            {"List",
                             {{{"UserName", kPaymentAccountUserName}, {"EncryChatRoomId", ""}},
                              {{"UserName", "@nobody"}, {"EncryChatRoomId", ""}}}}});
  ASSERT_TRUE(batch);
  const auto found = nlohmann::json::parse(batch->body);
  // Of the two names asked for, only the known one comes back; "@nobody" is left out.
  ASSERT_EQ(found["Count"], 1);
  EXPECT_EQ(found["ContactList"][0]["UserName"], kPaymentAccountUserName);
  EXPECT_EQ(found["ContactList"][0]["NickName"], kPaymentAccountNickName);

  auto sent = client.Post("webwxsendmsg?pass_ticket=" + c.pass_ticket,
                          {{"BaseRequest", client.BaseRequest()},
                           {"Msg",
                            {{"Type", 1},
                             {"Content", "收到"},
                             {"FromUserName", standin_->options().user_name},
                             {"ToUserName", "filehelper"},
                             {"LocalID", "15283987654321"},
                             {"ClientMsgId", "15283987654321"}}}});
  ASSERT_TRUE(sent);
  const auto sent_json = nlohmann::json::parse(sent->body);
  EXPECT_EQ(sent_json["BaseResponse"]["Ret"], 0);
  // The service echoes the client's LocalID.
  EXPECT_EQ(sent_json["LocalID"], "15283987654321");
}

// One credential made wrong where a request carries it.
enum class Tamper { kNone, kSkey, kSid, kUin, kPassTicket, kBaseRequestSkey, kCookieSid };

// Signs in normally, then sends each endpoint's request with one credential altered, to check
// which credentials each endpoint actually compares.
class CredentialCheckTest : public StrictServiceTest {
 protected:
  // The credentials a request carries: base_skey goes inside BaseRequest, and cookie is the whole
  // Cookie header.
  struct Sent {
    std::string skey, sid, uin, pass_ticket, base_skey, cookie;
  };

  Sent SentWith(const SignedInClient& client, Tamper tamper) {
    const auto& c = client.credentials();
    // Starts from the session's true values, so each tamper alters exactly one field.
    Sent s{c.skey, c.wxsid, c.wxuin, c.pass_ticket, c.skey, client.Cookie()};
    switch (tamper) {
      case Tamper::kNone:
        break;
      case Tamper::kSkey:
        s.skey += "0";
        break;
      case Tamper::kSid:
        s.sid += "x";
        break;
      case Tamper::kUin:
        // Appends a digit so that the uin stays numeric for the std::stoll in Base.
        s.uin += "1";
        break;
      case Tamper::kPassTicket:
        s.pass_ticket = "Z" + s.pass_ticket;
        break;
      case Tamper::kBaseRequestSkey:
        s.base_skey = "@crypt_stranger";
        break;
      case Tamper::kCookieSid:
        // Keeps the real wxuin, so only the sid in the cookie is wrong.
        s.cookie = "wxuin=" + c.wxuin + "; wxsid=stranger";
        break;
    }
    return s;
  }

  nlohmann::json Base(const Sent& s) {
    // Builds BaseRequest from the sent values instead of the client's own.
    return {{"Uin", std::stoll(s.uin)}, {"Sid", s.sid}, {"Skey", s.base_skey}, {"DeviceID", "e1"}};
  }

  // "ok" for a normal answer, "refused" for the dead-session answer or an empty reply.
  std::string Call(const std::string& endpoint, SignedInClient& client, Tamper tamper) {
    const Sent s = SentWith(client, tamper);
    const httplib::Headers cookie{{"Cookie", s.cookie}};
    // A nonzero Ret means refused. "no reply" and "no json" are kept separate, so a JSON endpoint
    // that answers non-JSON fails the test instead of passing as refused.
    const auto json_outcome = [](const httplib::Result& reply) -> std::string {
      if (!reply) return "no reply";
      const auto json = nlohmann::json::parse(reply->body, nullptr, false);
      if (json.is_discarded()) return "no json";
      return json["BaseResponse"]["Ret"] == 0 ? "ok" : "refused";
    };
    const std::string mm = kMm;
    if (endpoint == "init") {
      return json_outcome(
          Post(*standin_, HostRole::kPrimaryWeb, mm + "webwxinit?r=-1&pass_ticket=" + s.pass_ticket,
               nlohmann::json{{"BaseRequest", Base(s)}}.dump(), "application/json", cookie));
    }
    if (endpoint == "sync") {
      return json_outcome(
          Post(*standin_, HostRole::kPrimaryWeb,
               mm + "webwxsync?sid=" + s.sid + "&skey=" + s.skey + "&pass_ticket=" + s.pass_ticket,
               nlohmann::json{{"BaseRequest", Base(s)}, {"SyncKey", client.key()}}.dump(),
               "application/json", cookie));
    }
    if (endpoint == "synccheck") {
      auto reply = Get(*standin_, HostRole::kPrimaryPush,
                       mm + "synccheck?r=1&skey=" + SignedInClient::Escape(s.skey) +
                           "&sid=" + SignedInClient::Escape(s.sid) + "&uin=" + s.uin +
                           "&synckey=" + SignedInClient::Escape(client.KeyText()),
                       cookie);
      if (!reply) return "no reply";
      return TextBetween(reply->body, "retcode:\"", "\"") == "0" ? "ok" : "refused";
    }
    if (endpoint == "image") {
      auto reply = Get(*standin_, HostRole::kPrimaryWeb,
                       mm + "webwxgetmsgimg?&MsgID=" + image_id_ +
                           "&skey=" + SignedInClient::Escape(s.skey) + "&type=slave",
                       cookie);
      if (!reply) return "no reply";
      // The image endpoint refuses with an empty body rather than an error code.
      return reply->body.empty() ? "refused" : "ok";
    }
    // logout: a refusal is an empty reply and leaves the session alive.
    auto reply =
        Post(*standin_, HostRole::kPrimaryWeb, mm + "webwxlogout?redirect=1&type=0&skey=" + s.skey,
             "sid=" + SignedInClient::Escape(s.sid) + "&uin=" + s.uin,
             "application/x-www-form-urlencoded", cookie);
    if (!reply) return "no reply";
    return reply->body.empty() ? "refused" : "ok";
  }

  // Set by the test before it calls "image", from the image delivered for that case.
  std::string image_id_;
};

// Each case lists the tampers its endpoint must refuse. An endpoint that does not carry a
// credential is not expected to check it; for example, image is checked only on skey and the
// cookie sid.
TEST_F(CredentialCheckTest, EveryCredentialAnEndpointCarriesIsChecked) {
  struct Case {
    const char* endpoint;
    std::vector<Tamper> checked;
  };
  const Case cases[] = {
      {"init",
       {Tamper::kPassTicket, Tamper::kSid, Tamper::kUin, Tamper::kBaseRequestSkey,
        Tamper::kCookieSid}},
      {"sync",
       {Tamper::kSkey, Tamper::kSid, Tamper::kUin, Tamper::kPassTicket, Tamper::kBaseRequestSkey,
        Tamper::kCookieSid}},
      {"synccheck", {Tamper::kSkey, Tamper::kSid, Tamper::kUin, Tamper::kCookieSid}},
      {"image", {Tamper::kSkey, Tamper::kCookieSid}},
      {"logout", {Tamper::kSkey, Tamper::kSid, Tamper::kUin, Tamper::kCookieSid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // An encoded pass ticket makes the pass_ticket tamper act on a ticket containing %2B and %2F.
    standin_->SetCondition(Condition::kEncodedPassTicket, true);
    SignedInClient client(*standin_);
    ASSERT_TRUE(client.ok());
    image_id_ = standin_->Deliver({ImageMessage("\xFF\xD8picture")}).front();
    // Syncing picks up the image and advances the key, so synccheck and sync calls start from a
    // current cursor.
    ASSERT_EQ(client.Sync()["AddMsgCount"], 1);
    for (const Tamper tamper : c.checked) {
      SCOPED_TRACE(static_cast<int>(tamper));
      EXPECT_EQ(Call(c.endpoint, client, tamper), "refused");
    }
    // Refusals leave the session as it was: the right credentials still pass.
    EXPECT_EQ(Call(c.endpoint, client, Tamper::kNone), "ok");
  }
}

// A key already handed out in this session works as a cursor: an older one brings back the
// messages after it again. A key never handed out gets 1101 from both synccheck and sync.
TEST_F(StrictServiceTest, ASyncKeyIsACursorAndAForeignOneIsRefused) {
  SignedInClient client(*standin_);
  ASSERT_TRUE(client.ok());
  const nlohmann::json first_key = client.key();
  const auto ids = standin_->Deliver({TextMessage("one"), TextMessage("two")});
  EXPECT_EQ(client.Sync()["AddMsgCount"], 2);

  // The reply was lost: asking again with the old key brings the same messages again.
  const nlohmann::json newest_key = client.key();
  client.set_key(first_key);
  EXPECT_NE(client.SyncCheck().find("selector:\"2\""), std::string::npos);
  const auto again = client.Sync();
  ASSERT_EQ(again["AddMsgCount"], 2);
  EXPECT_EQ(again["AddMsgList"][1]["MsgId"], ids[1]);
  // Syncing from the old key ends on the same newest key.
  EXPECT_EQ(client.key(), newest_key);
  EXPECT_EQ(client.Sync()["AddMsgCount"], 0);
  EXPECT_EQ(standin_->PendingMessages(), 0u);

  // A key never handed out in this session.
  nlohmann::json foreign = newest_key;
  // Raising the first Val by 1000 makes a key this session never handed out.
  foreign["List"][0]["Val"] = foreign["List"][0]["Val"].get<long long>() + 1000;
  client.set_key(foreign);
  EXPECT_EQ(TextBetween(client.SyncCheck(), "retcode:\"", "\""), "1101");
  EXPECT_EQ(client.Sync()["BaseResponse"]["Ret"], 1101);
}

TEST_F(StrictServiceTest, ConditionsAClientMustSurvive) {
  // Clears every condition and then sets one, so each block below sees its condition alone.
  const auto on = [&](Condition condition) {
    for (int i = 0; i < kConditionCount; ++i)
      standin_->SetCondition(static_cast<Condition>(i), false);
    standin_->SetCondition(condition, true);
  };

  // With this condition the code contains "408" and "201", the ticket contains "408", and the scan
  // parameter is digits only.
  on(Condition::kDigitsInCodes);
  const std::string uuid = NewUuid();
  EXPECT_NE(uuid.find("408"), std::string::npos);
  EXPECT_NE(uuid.find("201"), std::string::npos);
  const std::string target = ConfirmedTicketTarget(uuid);
  // Appending '&' lets TextBetween find an end even when the parameter comes last in the target.
  EXPECT_NE(TextBetween(target + "&", "ticket=", "&").find("408"), std::string::npos);
  EXPECT_FALSE(TextBetween(target + "&", "&scan=", "&").empty());
  EXPECT_EQ(TextBetween(target + "&", "&scan=", "&").find_first_not_of("0123456789"),
            std::string::npos);

  on(Condition::kEncodedPassTicket);
  {
    SignedInClient client(*standin_);
    ASSERT_TRUE(client.ok());  // its init sent the ticket as it came and was accepted
    const std::string ticket = client.credentials().pass_ticket;
    EXPECT_NE(ticket.find("%2B"), std::string::npos);
    EXPECT_NE(ticket.find("%2F"), std::string::npos);
  }

  on(Condition::kCookieAttributes);
  {
    const std::string target_now = ConfirmedTicketTarget(NewUuid());
    auto reply = Get(*standin_, HostRole::kPrimaryWeb, target_now);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->get_header_value_count("Set-Cookie"), 4u);
    // Only the first Set-Cookie header is checked for all five attributes.
    const std::string cookie = reply->get_header_value("Set-Cookie", 0);
    for (const char* attribute :
         {"; Domain=", "; Path=/", "; Expires=", "; Secure", "; HttpOnly"}) {
      EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute;
    }
  }

  on(Condition::kJpegQr);
  {
    auto image = Get(*standin_, HostRole::kQrImage, "/qrcode/" + NewUuid());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/jpeg");
    // FF D8 is the marker every JPEG file starts with.
    EXPECT_EQ(image->body.substr(0, 2), "\xFF\xD8");
  }

  on(Condition::kRefuseTicket);
  {
    auto reply = Get(*standin_, HostRole::kPrimaryWeb, ConfirmedTicketTarget(NewUuid()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(TextBetween(reply->body, "<ret>", "</ret>"), "1203");
  }
}

TEST_F(StrictServiceTest, AnExpiredCodeAnswers400) {
  const std::string uuid = NewUuid();
  ASSERT_TRUE(standin_->ExpireLogin());
  auto poll = Get(*standin_, HostRole::kLogin, std::string(kMm) + "login?uuid=" + uuid);
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->body, "window.code=400;");
}

// A sync answered with Ret 1 hands out no messages and leaves the client's key as it was. The
// message is still there once Ret is back to 0.
TEST_F(StrictServiceTest, ASyncRetOtherThanZeroKeepsKeyAndMessages) {
  SignedInClient client(*standin_);
  ASSERT_TRUE(client.ok());
  const nlohmann::json key = client.key();
  standin_->Deliver({TextMessage("kept")});
  standin_->SetSyncRet(1);
  const auto refused = client.Sync();
  EXPECT_EQ(refused["BaseResponse"]["Ret"], 1);
  EXPECT_EQ(refused["AddMsgCount"], 0);
  EXPECT_EQ(client.key(), key);
  standin_->SetSyncRet(0);
  EXPECT_EQ(client.Sync()["AddMsgList"][0]["Content"], "kept");
}

// A ring size of 3 bounds the request log, the login codes, the messages waiting for sync and the
// spoken texts. Each keeps only the newest three.
TEST(StandinRings, RequestsCodesMessagesAndSpokenTextsKeepTheNewestOnly) {
  Options options = FastOptions();
  options.ring_size = 3;
  auto standin = Standin::Start(options);
  ASSERT_NE(standin, nullptr);
  // Five requests, n=0 to n=4, leave n=2, n=3 and n=4 in the log.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Get(*standin, HostRole::kProbePage, "/?n=" + std::to_string(i)));
  }
  const auto log = standin->Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log.front().query, "n=2");
  EXPECT_EQ(log.back().query, "n=4");
  // Waiting still sees what the ring holds and what arrives later.
  EXPECT_TRUE(standin->WaitForRequest([](auto& r) { return r.query == "n=3"; }, 0ms));
  // n=0 fell out of the ring, so waiting cannot find it.
  EXPECT_FALSE(standin->WaitForRequest([](auto& r) { return r.query == "n=0"; }, 0ms));

  std::vector<std::string> uuids;
  for (int i = 0; i < 4; ++i) {
    auto code = Get(*standin, HostRole::kLogin, "/jslogin");
    ASSERT_TRUE(code);
    uuids.push_back(TextBetween(code->body, "\"", "\""));
  }
  // Of four codes, the first has fallen out of the ring and is unknown again, while the second is
  // still waiting.
  EXPECT_EQ(standin->LoginStateOf(uuids[0]), LoginState::kNone);
  EXPECT_EQ(standin->LoginStateOf(uuids[1]), LoginState::kWaiting);

  SignedInClient client(*standin);
  ASSERT_TRUE(client.ok());
  std::vector<Message> messages;
  for (int i = 0; i < 5; ++i) messages.push_back(TextMessage("m" + std::to_string(i)));
  standin->Deliver(std::move(messages));
  const auto reply = client.Sync();
  // Of the five messages delivered, m0 and m1 are dropped, and sync returns m2 to m4.
  ASSERT_EQ(reply["AddMsgCount"], 3);
  EXPECT_EQ(reply["AddMsgList"][0]["Content"], "m2");

  const auto token =
      Get(*standin, HostRole::kSpeechToken,
          "/oauth/2.0/token?grant_type=client_credentials&client_id=" + options.speech_client_id +
              "&client_secret=" + options.speech_client_secret);
  ASSERT_TRUE(token);
  const std::string tok = TextBetween(token->body, "access_token\":\"", "\"");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Get(*standin, HostRole::kSpeechSynthesis,
                    "/text2audio?tex=t" + std::to_string(i) + "&tok=" + tok));
  }
  // Only the last three texts sent for synthesis are kept.
  EXPECT_EQ(standin->SpokenTexts(), (std::vector<std::string>{"t2", "t3", "t4"}));
}

TEST(StandinDelay, ADelayedHostHoldsItsRequestsAndOnlyItsOwn) {
  auto standin = Standin::Start(FastOptions());
  ASSERT_NE(standin, nullptr);
  standin->SetDelay(HostRole::kProbePage, Delay{600s, 0ms});
  auto held = std::async(std::launch::async, [&] {
    return static_cast<bool>(Get(*standin, HostRole::kProbePage, "/"));
  });
  // The request is logged while it is being held, so waiting for it shows that the held request
  // has arrived.
  ASSERT_TRUE(standin->WaitForRequest(PathIs("/", HostRole::kProbePage), 10s));
  // Other hosts answer while the probe page's request is held.
  auto ip = Get(*standin, HostRole::kIpPage, "/");
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->status, 200);
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
  standin.reset();  // stopping ends the delay
  EXPECT_EQ(held.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace lanling::standin
