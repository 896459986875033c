#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "payment/time_helpers.h"
#include "session/session_init.h"
#include "standin/media.h"
#include "support/net/http_fetch.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "tests/session/session_test_fixture.h"

namespace lanling::testing {
namespace {

using standin::Endpoint;
using standin::Fault;
using standin::FaultKind;
using standin::HostRole;
using standin::PathIs;
using namespace std::chrono_literals;

// Builds a fault with only its kind set; every other field keeps Fault's defaults.
Fault Kind(FaultKind kind) {
  Fault fault;
  fault.kind = kind;
  return fault;
}

Fault Body(std::string body) {
  Fault fault;
  fault.kind = FaultKind::kBody;
  fault.body = std::move(body);
  return fault;
}

// The oversized size is 8u << 20 = 8,388,608 bytes.
Fault Oversized() {
  Fault fault = Kind(FaultKind::kOversized);
  fault.oversized_bytes = 8u << 20;
  return fault;
}

// std::regex_match must cover the whole text, so R"(\d{13})" accepts exactly 13 digits and nothing
// before or after them.
bool Matches(const std::string& text, const char* pattern) {
  return std::regex_match(text, std::regex(pattern));
}

class LoginStepsTest : public SessionTest {
 protected:
  // A code fetched, scanned and confirmed on the stand-in, polled up to the redirect.
  void ConfirmOnStandin(HostRole web = HostRole::kPrimaryWeb) {
    std::string uuid;
    // ASSERT_* inside a void helper returns only from the helper, so a failure here does not by
    // itself stop the calling test.
    ASSERT_FALSE(session().FetchLoginQr(uuid).empty());
    ASSERT_TRUE(standin().ScanLogin());
    ASSERT_TRUE(standin().ConfirmLogin(web));
    std::string cookies;
    std::string avatar;
    // kLoginConfirmed is the poll result once the code is confirmed; the cookies and avatar it
    // fills are dropped here.
    ASSERT_EQ(session().PollLogin(uuid, cookies, avatar), kLoginConfirmed);
  }
};

TEST_F(LoginStepsTest, FetchLoginQrTakesHomeCookiesToJsLoginAndNoneToTheImage) {
  std::string uuid = "old";
  const std::string image = session().FetchLoginQr(uuid);

  ASSERT_GE(image.size(), 8u);
  // The first eight bytes are the fixed PNG file signature.
  EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(uuid, standin().LatestUuid());
  const std::string cookies = session().CopyCookies();
  // The jar is known to be non-empty here, so comparing it with the jslogin Cookie header below
  // means something.
  EXPECT_NE(cookies.find("mm_lang=zh_CN"), std::string::npos);

  auto jslogin = standin().WaitForRequest(PathIs("/jslogin", HostRole::kLogin), 1s);
  ASSERT_TRUE(jslogin);
  EXPECT_EQ(jslogin->Header("Cookie"), cookies);
  EXPECT_EQ(jslogin->Param("appid"), session().hosts().app_id);
  EXPECT_EQ(jslogin->Param("redirect_uri"), "https%3A%2F%2F" + session().hosts().primary_web +
                                                "%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage");
  EXPECT_EQ(jslogin->Param("fun"), "new");
  EXPECT_EQ(jslogin->Param("lang"), "zh_CN");
  EXPECT_TRUE(Matches(jslogin->Param("_"), R"(\d{13})"));

  // The image path is /qrcode/ plus the uuid just taken, so a wrong uuid would miss this request.
  auto qr = standin().WaitForRequest(PathIs("/qrcode/" + uuid, HostRole::kQrImage), 1s);
  ASSERT_TRUE(qr);
  // An empty Cookie value means the jar was not sent to the image host.
  EXPECT_EQ(qr->Header("Cookie"), "");
}

// A code counts as taken only when window.QRLogin.code is exactly 200 and a uuid is named. The
// cases put 200 or 400 inside the uuid or in other fields, with or without blanks, and use 2000,
// to show that the number is read from its own assignment only.
TEST_F(LoginStepsTest, JsLoginRepliesDecideWhetherACodeIsTaken) {
  struct Case {
    const char* name;
    Fault fault;
    std::string uuid;  // empty: no code taken, the old uuid stays
  };
  const std::vector<Case> cases = {
      {"given", Body("window.QRLogin.code = 200; window.QRLogin.uuid = \"abcDEF==\";"), "abcDEF=="},
      {"given, no blanks, a uuid with 400 in it",
       Body("window.QRLogin.code=200;window.QRLogin.uuid=\"a400Z==\";"), "a400Z=="},
      {"refusal code", Body("window.QRLogin.code = 400;"), ""},
      {"refusal code, the uuid holding 200",
       Body("window.QRLogin.code = 400; window.QRLogin.uuid = \"Qe200b==\";"), ""},
      {"200 only outside the code", Body("window.x = \"abcDEF==\"; code=12003;"), ""},
      {"a longer number", Body("window.QRLogin.code = 2000; window.QRLogin.uuid = \"ab==\";"), ""},
      {"garbage", Kind(FaultKind::kGarbage), ""},
      {"empty", Kind(FaultKind::kEmptyBody), ""},
      {"server error", Kind(FaultKind::kStatus500), ""},
      {"closed", Kind(FaultKind::kClose), ""},
      {"reset", Kind(FaultKind::kReset), ""},
      {"oversized", Oversized(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the record keeps an earlier case's image request from satisfying this case's check.
    standin().ClearRequests();
    standin().FailNext(Endpoint::kJsLogin, c.fault);
    std::string uuid = "previous";
    const std::string image = session().FetchLoginQr(uuid);
    // An empty expected uuid marks a refused or unreadable reply: no image, the caller's uuid left
    // as "previous", and no image request for it.
    if (c.uuid.empty()) {
      EXPECT_EQ(image, "");
      EXPECT_EQ(uuid, "previous");
      // A zero limit checks only the requests recorded so far.
      EXPECT_FALSE(standin().WaitForRequest(PathIs("/qrcode/previous"), 0ms));
    } else {
      EXPECT_EQ(uuid, c.uuid);
      // The stand-in does not know a code it did not hand out.
      EXPECT_TRUE(standin().WaitForRequest(PathIs("/qrcode/" + c.uuid, HostRole::kQrImage), 1s));
    }
  }
}

// A closed home page reply empties a cookie jar that an earlier fetch had filled, and jslogin then
// goes out with no Cookie. The code is still taken, but a closed image reply makes FetchLoginQr
// return an empty image.
TEST_F(LoginStepsTest, FailedHomePageLeavesNoCookiesAndAFailedImageGivesNothing) {
  std::string uuid;
  // The first fetch fills the jar, so an empty jar after the failed fetch shows it was cleared,
  // not merely never set.
  ASSERT_FALSE(session().FetchLoginQr(uuid).empty());
  ASSERT_FALSE(session().CopyCookies().empty());

  standin().ClearRequests();
  // Both faults are queued before the single call, so the home page and the image both fail within
  // the same fetch.
  standin().FailNext(Endpoint::kHomePage, Kind(FaultKind::kClose));
  standin().FailNext(Endpoint::kQrImage, Kind(FaultKind::kClose));
  EXPECT_EQ(session().FetchLoginQr(uuid), "");
  EXPECT_EQ(uuid, standin().LatestUuid());  // the code itself was taken
  EXPECT_EQ(session().CopyCookies(), "");
  auto jslogin = standin().WaitForRequest(PathIs("/jslogin"), 1s);
  ASSERT_TRUE(jslogin);
  EXPECT_EQ(jslogin->Header("Cookie"), "");
}

// A session whose primary web host has letters, so that spelling matters; it is never contacted.
class PollRepliesTest : public SessionTest {};

// PollLogin returns the exact number in window.code (408, 201, 400 or 200), and 0 when there is no
// such number. It writes the avatar only for 201, and the web and push hosts only for 200.
TEST_F(PollRepliesTest, ReplyTextDecidesTheCodeAndWhatIsStored) {
  SessionHosts hosts = session().hosts();
  hosts.primary_web = "Web.Lanling.test";
  WebSession polled(hosts);
  struct Case {
    const char* name;
    Fault fault;
    int code;
    std::string avatar;
    std::string web_host;
    std::string push_host;
  };
  const std::string primary = "https://Web.Lanling.test/cgi-bin/mmwebwx-bin/webwxnewloginpage?x=1";
  const std::vector<Case> cases = {
      {"waiting", Body("window.code=408;"), 408, "", "", ""},
      {"scanned", Body("window.code=201;window.userAvatar = 'data:img/jpg;base64,QUJD';"), 201,
       "ABC", "", ""},
      {"scanned, the avatar holding 408 and 200",
       Body("window.code=201;window.userAvatar = 'base64,NDA4MjAw';"), 201, "408200", "", ""},
      {"blanks around the equals sign", Body("window.code = 408 ;"), 408, "", "", ""},
      {"expired", Body("window.code=400;"), 400, "", "", ""},
      {"confirmed on the primary host",
       Body("window.code=200;\nwindow.redirect_uri=\"" + primary + "\";"), 200, "",
       "Web.Lanling.test", hosts.primary_push},
      {"confirmed, the address holding 408 and 201",
       Body("window.code=200;\nwindow.redirect_uri=\"" + primary +
            "&ticket=A201cd408&uuid=Qe408201==&lang=zh_CN&scan=1694082011\";"),
       200, "", "Web.Lanling.test", hosts.primary_push},
      // Host names know no letter case; the push host goes with the web host the login named.
      {"confirmed on the primary host in other letter case",
       Body("window.code=200;window.redirect_uri=\"https://web.lanling.test/x\";"), 200, "",
       "web.lanling.test", hosts.primary_push},
      {"confirmed on the secondary host",
       Body("window.code=200;window.redirect_uri=\"https://" + hosts.secondary_web + "/x\";"), 200,
       "", hosts.secondary_web, hosts.secondary_push},
      {"confirmed on a third named host",
       Body("window.code=200;window.redirect_uri=\"https://wx8.lanling.test/x\";"), 200, "",
       "wx8.lanling.test", "webpush.wx8.lanling.test"},
      {"confirmed on an unknown address",
       Body("window.code=200;window.redirect_uri=\"https://127.0.0.1:9/x\";"), 200, "",
       "127.0.0.1:9", hosts.secondary_push},
      {"confirmed without //", Body("window.code=200;window.redirect_uri=\"nowhere/x\";"), 200, "",
       "", hosts.secondary_push},
      {"codes only outside window.code", Body("code=408; 201; 200"), 0, "", "", ""},
      {"a longer number", Body("window.code=4080;"), 0, "", "", ""},
      {"garbage", Kind(FaultKind::kGarbage), 0, "", "", ""},
      {"empty", Kind(FaultKind::kEmptyBody), 0, "", "", ""},
      {"reset", Kind(FaultKind::kReset), 0, "", "", ""},
      {"closed", Kind(FaultKind::kClose), 0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both hosts are reset every case, so a case that must not store them is seen to leave them
    // alone rather than keep an earlier case's values.
    polled.Set(&SessionFields::web_host, "before");
    polled.Set(&SessionFields::push_host, "before");
    standin().FailNext(Endpoint::kLoginPoll, c.fault);
    std::string cookies = "a=1";
    std::string avatar = "old";
    EXPECT_EQ(polled.PollLogin("code==", cookies, avatar), c.code);
    // Only a 201 reply writes the avatar; every other code, 0 included, must leave "old".
    EXPECT_EQ(avatar, c.code == 201 ? c.avatar : "old");
    EXPECT_EQ(polled.Get(&SessionFields::web_host), c.code == 200 ? c.web_host : "before");
    EXPECT_EQ(polled.Get(&SessionFields::push_host), c.code == 200 ? c.push_host : "before");
  }
}

// Each of two polls with the same uuid sends loginicon=true, tip=0, a 9-digit r, a 13-digit _, and
// the caller's cookie string unchanged as its Cookie header.
TEST_F(PollRepliesTest, EveryPollCarriesTipZeroFreshParametersAndTheLoginCookies) {
  std::string cookies = "login=1";
  std::string avatar;
  for (int i = 0; i < 2; ++i) {
    // One fault per poll, so each call gets a waiting reply with code 408.
    standin().FailNext(Endpoint::kLoginPoll, Body("window.code=408;"));
    (void)session().PollLogin("AbC==", cookies, avatar);
  }
  std::vector<standin::RecordedRequest> polls;
  // Requests to other paths are dropped, so the count is of polls alone.
  for (const auto& request : standin().Requests()) {
    if (request.path == "/cgi-bin/mmwebwx-bin/login") polls.push_back(request);
  }
  ASSERT_EQ(polls.size(), 2u);
  for (const auto& poll : polls) {
    EXPECT_EQ(poll.Param("loginicon"), "true");
    EXPECT_EQ(poll.Param("uuid"), "AbC==");
    EXPECT_EQ(poll.Param("tip"), "0");
    EXPECT_TRUE(Matches(poll.Param("r"), R"(\d{9})"));
    EXPECT_TRUE(Matches(poll.Param("_"), R"(\d{13})"));
    EXPECT_EQ(poll.Header("Cookie"), "login=1");
  }
}

TEST_F(LoginStepsTest, TicketExchangeStoresTheCredentialsOnlyForRetZero) {
  ConfirmOnStandin();
  struct Case {
    const char* name;
    Fault fault;
    std::string ret;
  };
  const std::vector<Case> failures = {
      {"ret 1203", Body("<error><ret>1203</ret><skey>@x</skey></error>"), "1203"},
      {"no ret", Body("<error><skey>@x</skey></error>"), ""},
      {"garbage", Kind(FaultKind::kGarbage), ""},
      {"empty", Kind(FaultKind::kEmptyBody), ""},
      {"server error", Kind(FaultKind::kStatus500), ""},
      {"reset", Kind(FaultKind::kReset), ""},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    // Both fields are set to "kept" before each case, so a failed exchange is seen to leave
    // earlier values untouched.
    session().Set(&SessionFields::skey, "kept");
    session().Set(&SessionFields::wxsid, "kept");
    standin().FailNext(Endpoint::kTicket, c.fault);
    const TicketResult result = session().ExchangeTicket();
    EXPECT_FALSE(result.ok);
    // Even on failure, ret carries the <ret> text, 1203 here. It is empty when the reply has no
    // <ret> or no body could be read.
    EXPECT_EQ(result.ret, c.ret);
    EXPECT_EQ(session().Get(&SessionFields::skey), "kept");
    EXPECT_EQ(session().Get(&SessionFields::wxsid), "kept");
  }

  const TicketResult result = session().ExchangeTicket();
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.ret, "0");
  const auto credentials = standin().SessionCredentials();
  ASSERT_TRUE(credentials);
  const SessionFields fields = session().Snapshot();
  EXPECT_EQ(fields.skey, credentials->skey);
  EXPECT_EQ(fields.wxsid, credentials->wxsid);
  EXPECT_EQ(fields.wxuin, credentials->wxuin);
  EXPECT_EQ(fields.pass_ticket, credentials->pass_ticket);
  EXPECT_NE(fields.cookies.find("wxuin=" + credentials->wxuin), std::string::npos);
  EXPECT_NE(fields.cookies.find("mm_lang=zh_CN"), std::string::npos);  // merged, not replaced
}

// The init POST body is a JSON BaseRequest with wxuin, wxsid and skey exactly as issued, '@', '/'
// and '+' not escaped, then a DeviceID of e and 15 digits. The reply sets the nickname, user name
// and sync key.
TEST_F(LoginStepsTest, InitPostsTheCredentialsUnescapedAndReadsNamesAndSyncKey) {
  ConfirmOnStandin();
  ASSERT_TRUE(session().ExchangeTicket().ok);
  const auto credentials = standin().SessionCredentials();
  ASSERT_TRUE(credentials);
  // The stand-in's credentials carry the characters an escaping client would change.
  ASSERT_EQ(credentials->skey.front(), '@');
  ASSERT_NE(credentials->wxsid.find('/'), std::string::npos);
  ASSERT_NE(credentials->wxsid.find('+'), std::string::npos);

  // A key left from anywhere is replaced, not extended.
  session().Set(&SessionFields::sync_key, "1_701|2_706|3_650");
  std::string nickname = "old";
  session().InitSession(nickname);
  // The nickname reaches both the caller and the stored fields in the byte form the _gbk literal
  // gives.
  EXPECT_EQ(nickname, "岚铃小店"_gbk);
  const SessionFields fields = session().Snapshot();
  EXPECT_EQ(fields.nick_name, "岚铃小店"_gbk);
  EXPECT_EQ(fields.user_name, standin().options().user_name);
  EXPECT_EQ(fields.sync_key, standin().SyncKeyText());

  auto init = standin().WaitForRequest(PathIs("/cgi-bin/mmwebwx-bin/webwxinit"), 1s);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->method, "POST");
  EXPECT_EQ(init->role, HostRole::kPrimaryWeb);
  const std::string prefix = R"({"BaseRequest":{"Uin":")" + credentials->wxuin + R"(","Sid":")" +
                             credentials->wxsid + R"(","Skey":")" + credentials->skey +
                             R"(","DeviceID":")";
  // The prefix is compared byte for byte, so any escaping of '@', '/' or '+' would break it. The
  // tail must be e, 15 digits, a quote and the two closing braces.
  ASSERT_EQ(init->body.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(Matches(init->body.substr(prefix.size()), R"(e\d{15}"\}\})"));
  // Init's r is a minus sign and 9 digits, unlike the poll's unsigned r.
  EXPECT_TRUE(Matches(init->Param("r"), R"(-\d{9})"));
  EXPECT_EQ(init->Param("lang"), "zh_CN");
  EXPECT_EQ(init->Param("pass_ticket"), credentials->pass_ticket);
  // The Cookie header must be a leading part of the jar as it stands after init, which lets init
  // add cookies once the request has gone.
  EXPECT_EQ(init->Header("Cookie"),
            session().CopyCookies().substr(0, init->Header("Cookie").size()));
  EXPECT_NE(init->Header("Cookie").find("wxsid="), std::string::npos);
  EXPECT_EQ(init->Header("Content-Type"), "application/json;charset=UTF-8");
}

// Garbage, oversized, empty, status 500 and reset replies all overwrite the caller's "old"
// nickname and the stored nick_name with empty text, and store no sync key. A valid reply with an
// empty key list still gives a nickname, its second character coming back as '?'.
TEST_F(LoginStepsTest, InitRepliesWithoutUsableJsonLeaveNamesAndSyncKeyEmpty) {
  ConfirmOnStandin();
  ASSERT_TRUE(session().ExchangeTicket().ok);
  struct Case {
    const char* name;
    Fault fault;
    std::string nickname;
  };
  // This reply would otherwise set nickname 店 and a sync key, so the empty results below come from
  // its size alone.
  std::string over_cap =
      R"({"User":{"NickName":"店","UserName":"@u"},"SyncKey":{"Count":1,"List":[{"Key":1,"Val":2}]}})";
  over_cap.resize(kJsonReplyCapBytes + 4096, ' ');  // well-formed, but over the JSON reply cap
  const std::vector<Case> cases = {
      {"garbage", Kind(FaultKind::kGarbage), ""},
      {"over the JSON reply cap", Body(std::move(over_cap)), ""},
      {"empty", Kind(FaultKind::kEmptyBody), ""},
      {"server error", Kind(FaultKind::kStatus500), ""},
      {"reset", Kind(FaultKind::kReset), ""},
      {"empty sync key list",
       Body(R"({"User":{"NickName":"店☃","UserName":"@u"},"SyncKey":{"Count":0,"List":[]}})"),
       "店?"_gbk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty key, so the check below shows the reply stored none.
    session().Set(&SessionFields::sync_key, "");
    standin().FailNext(Endpoint::kInit, c.fault);
    std::string nickname = "old";
    session().InitSession(nickname);
    EXPECT_EQ(nickname, c.nickname);
    EXPECT_EQ(session().Get(&SessionFields::nick_name), c.nickname);
    EXPECT_EQ(session().Get(&SessionFields::sync_key), "");
  }
}

// InitBody puts the four values in unchanged. InitHeaderLines gives block A, with a blank after
// each colon and no CRLF after the last Referer, only when the host equals primary_web exactly.
// Anything else gets block B naming secondary_web, including a change of letter case and the empty
// host.
TEST(InitTemplates, BodyAndHeaderBlocks) {
  EXPECT_EQ(
      InitBody("123", "a/b+c", "@crypt_1", "e000000000000001"),
      R"({"BaseRequest":{"Uin":"123","Sid":"a/b+c","Skey":"@crypt_1","DeviceID":"e000000000000001"}})");

  SessionHosts hosts;
  hosts.primary_web = "w1.test";
  hosts.secondary_web = "w2.test";
  EXPECT_EQ(InitHeaderLines(hosts, "w1.test"),
            "Host: w1.test\r\nConnection: keep-alive\r\nAccept: application/json, text/plain, "
            "*/*\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like "
            "Gecko) Chrome/51.0.2704.63 Safari/537.36\r\nContent-Type: "
            "application/json;charset=UTF-8\r\nReferer: https://w1.test/");
  const std::string block_b =
      "Host:w2.test\r\nOrigin:https://w2.test\r\nReferer:https://w2.test/?&lang=zh_CN\r\n"
      "User-Agent:Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/55.0.2883.87 Safari/537.36\r\n";
  EXPECT_EQ(InitHeaderLines(hosts, "W1.test"), block_b);
  EXPECT_EQ(InitHeaderLines(hosts, "w3.test"), block_b);
  EXPECT_EQ(InitHeaderLines(hosts, ""), block_b);
}

}  // namespace
}  // namespace lanling::testing
