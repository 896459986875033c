/*
 * Exercises the Standin server's emulation of a QR-code web login and message protocol by sending
 * it plain HTTP requests through the test support helpers. A fixture starts a fresh Standin for
 * each test. Tests walk the login in order: a code from jslogin, then scan, confirm and the ticket
 * exchange. They then sign in through SignedInClient and check the replies to sync, synccheck,
 * image fetch and logout. Test-side calls such as ScanLogin, ConfirmLogin, Deliver and DropSession
 * change server state that later requests observe. The last tests check the byte markers that
 * payment notices are cut at after GBK conversion, and the TLS certificate.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "standin/media.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "tests/standin/standin_client.h"

namespace lanling::standin {
namespace {

using testing::FastOptions;
using testing::Get;
using testing::Post;
using testing::SignedInClient;
using namespace std::chrono_literals;

// Path prefix shared by every protocol endpoint requested below; it is joined with the endpoint
// name, as in kMm + "login".
constexpr const char* kMm = "/cgi-bin/mmwebwx-bin/";

class WebProtocolTest : public ::testing::Test {
 protected:
  // Every test body dereferences standin_, so a failed start must stop the test here.
  void SetUp() override {
    standin_ = Standin::Start(FastOptions());
    ASSERT_NE(standin_, nullptr);
  }

  // Asks the login host for a fresh code and returns the first double-quoted string in the reply.
  // On no reply it records a failure and returns an empty string instead of dereferencing the
  // result.
  std::string NewUuid() {
    auto reply = Get(*standin_, HostRole::kLogin, "/jslogin?appid=wx5a1d3c7e9b2f4a6c&fun=new");
    EXPECT_TRUE(reply);
    if (!reply) return {};
    return TextBetween(reply->body, "\"", "\"");
  }

  // Sends the login poll for one code. Its reply body is the code state, such as
  // "window.code=408;" while nothing has happened.
  httplib::Result Poll(const std::string& uuid) {
    return Get(*standin_, HostRole::kLogin,
               std::string(kMm) + "login?loginicon=true&uuid=" + uuid + "&tip=0&r=123456789");
  }

  // Runs the login up to the ticket exchange and returns the redirect address.
  std::string ConfirmedRedirect(HostRole web) {
    // Order matters: a code must exist before ScanLogin succeeds, and the scan must come before
    // ConfirmLogin, as the test ConfirmNeedsAScanAndUnknownCodesNeverProgress shows.
    const std::string uuid = NewUuid();
    EXPECT_TRUE(standin_->ScanLogin());
    EXPECT_TRUE(standin_->ConfirmLogin(web));
    auto reply = Poll(uuid);
    EXPECT_TRUE(reply);
    // The address sits between redirect_uri=" and the next quote. An empty string stands in when
    // the poll got no reply.
    return reply ? TextBetween(reply->body, "redirect_uri=\"", "\"") : std::string();
  }

  // Must run before Sync or SyncCheck, which dereference client_.
  void SignIn() {
    client_ = std::make_unique<SignedInClient>(*standin_);
    ASSERT_TRUE(client_->ok());
  }

  nlohmann::json Sync() { return client_->Sync(); }

  std::string SyncCheck(HostRole push = HostRole::kPrimaryPush) { return client_->SyncCheck(push); }

  std::unique_ptr<Standin> standin_;
  // Null until SignIn; a test that signs in twice replaces the earlier client.
  std::unique_ptr<SignedInClient> client_;
};

TEST_F(WebProtocolTest, HomePageSetsCookiesAndJsLoginHandsOutNewCodes) {
  auto home = Get(*standin_, HostRole::kPrimaryWeb, "/");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);
  // The home page must set at least two cookies, possibly in separate Set-Cookie headers.
  EXPECT_GE(home->get_header_value_count("Set-Cookie"), 2u);

  auto reply = Get(*standin_, HostRole::kLogin, "/jslogin?appid=wx5a1d3c7e9b2f4a6c");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("window.QRLogin.code = 200;"), std::string::npos);
  const std::string uuid = TextBetween(reply->body, "\"", "\"");
  EXPECT_FALSE(uuid.empty());
  // LatestUuid tracks the most recently issued code, and that code starts in the waiting state.
  EXPECT_EQ(standin_->LatestUuid(), uuid);
  EXPECT_EQ(standin_->LoginStateOf(uuid), LoginState::kWaiting);
  // A second request hands out a different code, so codes are not reused.
  EXPECT_NE(NewUuid(), uuid);
}

TEST_F(WebProtocolTest, QrImageIsAPngForKnownCodesOnly) {
  const std::string uuid = NewUuid();
  auto image = Get(*standin_, HostRole::kQrImage, "/qrcode/" + uuid);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  // The length 8 is passed explicitly so the literal yields exactly the eight PNG signature bytes.
  EXPECT_EQ(image->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Bytes 8 to 11 hold the first chunk's length and bytes 12 to 15 its type, which PNG requires to
  // be IHDR.
  EXPECT_EQ(image->body.substr(12, 4), "IHDR");
  auto unknown = Get(*standin_, HostRole::kQrImage, "/qrcode/nosuchcode==");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(WebProtocolTest, PollWalksFromNothingThroughScanToConfirm) {
  const std::string uuid = NewUuid();
  auto idle = Poll(uuid);
  ASSERT_TRUE(idle);
  // Before any scan the poll answers 408 and nothing else.
  EXPECT_EQ(idle->body, "window.code=408;");

  ASSERT_TRUE(standin_->ScanLogin());
  auto scanned = Poll(uuid);
  ASSERT_TRUE(scanned);
  EXPECT_NE(scanned->body.find("window.code=201;"), std::string::npos);
  // The avatar cannot pass for another code.
  EXPECT_EQ(scanned->body.find("408"), std::string::npos);
  // The avatar is embedded as base64 between "base64," and the closing single quote. Decoded, it
  // must equal AvatarJpeg and begin with the JPEG start marker FF D8.
  std::string b64 = TextBetween(scanned->body, "base64,", "'");
  const std::string avatar = Base64Decode(b64);
  EXPECT_EQ(avatar, AvatarJpeg());
  EXPECT_EQ(avatar.substr(0, 2), "\xFF\xD8");

  // The scan is reported once; afterwards the poll holds again.
  auto again = Poll(uuid);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "window.code=408;");

  ASSERT_TRUE(standin_->ConfirmLogin());
  auto confirmed = Poll(uuid);
  ASSERT_TRUE(confirmed);
  // The code comes first; the address after it may hold any digits (its port, with digits
  // switched on its ticket and uuid too).
  EXPECT_EQ(confirmed->body.rfind("window.code=200;", 0), 0u);
  EXPECT_EQ(standin_->LoginStateOf(uuid), LoginState::kConfirmed);
}

TEST_F(WebProtocolTest, ConfirmNeedsAScanAndUnknownCodesNeverProgress) {
  // Each step below checks one refusal: scan without a code, confirm without a scan, and a second
  // scan of the same code.
  EXPECT_FALSE(standin_->ScanLogin());  // no code handed out yet
  const std::string uuid = NewUuid();
  EXPECT_FALSE(standin_->ConfirmLogin());
  ASSERT_TRUE(standin_->ScanLogin());
  EXPECT_FALSE(standin_->ScanLogin());
  ASSERT_TRUE(standin_->ConfirmLogin());
  // A code the server never issued keeps answering 408 rather than an error.
  auto stranger = Poll("unknowncode==");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->body, "window.code=408;");
}

TEST_F(WebProtocolTest, HeldPollWakesOnScan) {
  Options options = FastOptions();
  options.login_poll_hold = 60s;
  auto slow = Standin::Start(options);
  ASSERT_NE(slow, nullptr);
  // jslogin without any query still hands out a code.
  const std::string uuid = TextBetween(Get(*slow, HostRole::kLogin, "/jslogin")->body, "\"", "\"");
  // Runs on another thread because the poll may be held for up to 60 s. The future from std::async
  // blocks in its destructor, so the thread ends before slow is destroyed.
  auto poll = std::async(std::launch::async, [&] {
    auto reply = Get(*slow, HostRole::kLogin, std::string(kMm) + "login?uuid=" + uuid);
    return reply ? reply->body : std::string();
  });
  // Waits until the server has seen the poll. The scan then lands while the poll is held;
  // otherwise it would simply be reported by a later poll.
  ASSERT_TRUE(slow->WaitForRequest(PathIs(std::string(kMm) + "login"), 10s));
  ASSERT_TRUE(slow->ScanLogin());
  // A reply well inside the 60 s hold shows that the scan woke the poll.
  ASSERT_EQ(poll.wait_for(20s), std::future_status::ready);
  EXPECT_NE(poll.get().find("window.code=201;"), std::string::npos);
}

TEST_F(WebProtocolTest, RedirectNamesTheChosenWebHost) {
  for (HostRole web : {HostRole::kPrimaryWeb, HostRole::kSecondaryWeb}) {
    SCOPED_TRACE(HostRoleName(web));
    const std::string uri = ConfirmedRedirect(web);
    // The host part sits between "//" and the next "/" of the redirect address.
    EXPECT_EQ(TextBetween(uri, "//", "/"), standin_->Host(web));
    EXPECT_NE(uri.find("/cgi-bin/mmwebwx-bin/webwxnewloginpage?ticket="), std::string::npos);
  }
}

TEST_F(WebProtocolTest, TicketExchangeHandsOutCredentialsAndRefusesForgedTickets) {
  const std::string uri = ConfirmedRedirect(HostRole::kSecondaryWeb);
  const std::string target = uri.substr(uri.find('/', std::strlen("https://")));
  auto reply = Get(*standin_, HostRole::kSecondaryWeb, target);
  ASSERT_TRUE(reply);
  const std::string& xml = reply->body;
  // ret 0 marks a successful exchange, and the XML fields must match the credentials the server
  // holds.
  EXPECT_EQ(TextBetween(xml, "<ret>", "</ret>"), "0");
  const auto credentials = standin_->SessionCredentials();
  ASSERT_TRUE(credentials);
  EXPECT_EQ(TextBetween(xml, "<skey>", "</skey>"), credentials->skey);
  EXPECT_EQ(TextBetween(xml, "<wxsid>", "</wxsid>"), credentials->wxsid);
  EXPECT_EQ(TextBetween(xml, "<wxuin>", "</wxuin>"), credentials->wxuin);
  EXPECT_EQ(TextBetween(xml, "<pass_ticket>", "</pass_ticket>"), credentials->pass_ticket);
  EXPECT_NE(credentials->skey.find('@'), std::string::npos);
  EXPECT_NE(credentials->wxsid.find('/'), std::string::npos);
  EXPECT_NE(credentials->wxsid.find('+'), std::string::npos);
  EXPECT_GE(reply->get_header_value_count("Set-Cookie"), 2u);
  // The first Set-Cookie header must start with the wxuin cookie.
  EXPECT_EQ(reply->get_header_value("Set-Cookie").rfind("wxuin=" + credentials->wxuin, 0), 0u);

  auto forged = Get(*standin_, HostRole::kSecondaryWeb,
                    std::string(kMm) + "webwxnewloginpage?ticket=Aforged&uuid=x");
  ASSERT_TRUE(forged);
  // A ticket the server did not issue gets ret 1203 instead of credentials.
  EXPECT_EQ(TextBetween(forged->body, "<ret>", "</ret>"), "1203");
}

TEST_F(WebProtocolTest, InitAnswersTheAccountAndTheFirstSyncKeyInUtf8) {
  SignIn();
  const auto json = client_->Init();
  EXPECT_EQ(json["User"]["NickName"], standin_->options().nick_name);
  EXPECT_EQ(json["User"]["UserName"], standin_->options().user_name);
  std::string key;
  // Rebuilds the key text as Key_Val pairs joined by '|'. For example, pairs (1,650) and (2,651)
  // give "1_650|2_651|", and pop_back removes the trailing '|'.
  for (const auto& item : json["SyncKey"]["List"]) {
    key += std::to_string(item["Key"].get<int>()) + "_" +
           std::to_string(item["Val"].get<long long>()) + "|";
  }
  ASSERT_FALSE(key.empty());
  key.pop_back();
  EXPECT_EQ(key, standin_->SyncKeyText());
}

TEST_F(WebProtocolTest, SyncCheckReportsNothingNewsAndDrop) {
  SignIn();
  // selector 0 means nothing new, selector 2 means messages are waiting, and retcode 1101 means
  // the session is gone.
  EXPECT_EQ(SyncCheck(), R"(window.synccheck={retcode:"0",selector:"0"})");
  standin_->Deliver({TextMessage("hello")});
  // News shows on the secondary push host as well, since both serve the same session.
  EXPECT_EQ(SyncCheck(HostRole::kSecondaryPush), R"(window.synccheck={retcode:"0",selector:"2"})");
  standin_->DropSession();
  EXPECT_EQ(SyncCheck(), R"(window.synccheck={retcode:"1101",selector:"0"})");
  SignIn();  // a new login revives the session
  // The message delivered before the drop is still pending for the revived session.
  EXPECT_EQ(SyncCheck(), R"(window.synccheck={retcode:"0",selector:"2"})");
}

TEST_F(WebProtocolTest, HeldSyncCheckWakesOnNewsAndOnDrop) {
  Options options = FastOptions();
  options.sync_check_hold = 60s;
  auto slow = Standin::Start(options);
  ASSERT_NE(slow, nullptr);
  const std::string path = std::string(kMm) + "synccheck";
  SignedInClient client(*slow);
  ASSERT_TRUE(client.ok());
  // Each entry pairs the substring the held check must return with the action that should wake it.
  // The drop comes last because it ends the session.
  const std::vector<std::pair<const char*, std::function<void()>>> wakers{
      {R"(selector:"2")", [&] { slow->Deliver({TextMessage("hi")}); }},
      {R"(retcode:"1101")", [&] { slow->DropSession(); }},
  };
  for (const auto& [expected, wake] : wakers) {
    SCOPED_TRACE(expected);
    ASSERT_TRUE(client.Sync().is_object());
    // Clears recorded requests so WaitForRequest matches this round's synccheck, not the previous
    // one.
    slow->ClearRequests();
    auto check = std::async(std::launch::async, [&] { return client.SyncCheck(); });
    ASSERT_TRUE(slow->WaitForRequest(PathIs(path), 10s));
    wake();
    ASSERT_EQ(check.wait_for(20s), std::future_status::ready);
    EXPECT_NE(check.get().find(expected), std::string::npos);
  }
}

TEST_F(WebProtocolTest, SyncHandsOverMessagesInOrderOnceAndAdvancesTheKey) {
  SignIn();
  const std::string first_key = standin_->SyncKeyText();
  // Deliver returns the message ids in the order the messages were given.
  const auto ids = standin_->Deliver({PaymentMessage(PaymentNotice{}), TextMessage("second")});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(standin_->PendingMessages(), 2u);

  const auto reply = Sync();
  ASSERT_EQ(reply["AddMsgList"].size(), 2u);
  EXPECT_EQ(reply["AddMsgList"][0]["MsgId"], ids[0]);
  // The payment notice is handed over with MsgType 49.
  EXPECT_EQ(reply["AddMsgList"][0]["MsgType"], 49);
  EXPECT_EQ(reply["AddMsgList"][1]["Content"], "second");
  EXPECT_EQ(reply["AddMsgList"][1]["ToUserName"], standin_->options().user_name);
  std::string key;
  for (const auto& item : reply["SyncKey"]["List"]) {
    key += std::to_string(item["Key"].get<int>()) + "_" +
           std::to_string(item["Val"].get<long long>()) + "|";
  }
  key.pop_back();
  EXPECT_NE(key, first_key);
  EXPECT_EQ(key, standin_->SyncKeyText());

  // Handed out, but acknowledged only by the next request that carries the new key.
  EXPECT_EQ(standin_->PendingMessages(), 2u);
  // This second Sync carries the advanced key, so it returns no messages and acknowledges both.
  EXPECT_TRUE(Sync()["AddMsgList"].empty());
  EXPECT_EQ(standin_->PendingMessages(), 0u);
}

TEST_F(WebProtocolTest, ImageAndFriendRequestMessages) {
  SignIn();
  const std::string jpeg = FlatJpeg(8, 8, 1, 2, 3);
  const auto ids =
      standin_->Deliver({ImageMessage(jpeg), FriendRequestMessage("@friend", "小王", "v2_ticket")});
  const auto reply = Sync();
  ASSERT_EQ(reply["AddMsgList"].size(), 2u);
  const auto& image = reply["AddMsgList"][0];
  // The image message's Content is entity-escaped, so its markup appears as &lt;img.
  EXPECT_NE(image["Content"].get<std::string>().find("&lt;img length="), std::string::npos);
  const std::string skey = SignedInClient::Escape(client_->credentials().skey);
  auto bytes =
      Get(*standin_, HostRole::kPrimaryWeb,
          std::string(kMm) + "webwxgetmsgimg?&MsgID=" + ids[0] + "&skey=" + skey + "&type=slave",
          client_->CookieHeader());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->body, jpeg);
  auto missing = Get(*standin_, HostRole::kPrimaryWeb,
                     std::string(kMm) + "webwxgetmsgimg?&MsgID=1&skey=" + skey + "&type=slave",
                     client_->CookieHeader());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  const auto& friend_request = reply["AddMsgList"][1];
  // A friend request arrives as MsgType 37, with RecommendInfo carrying the user name, nickname
  // and ticket unchanged, including non-ASCII text.
  EXPECT_EQ(friend_request["MsgType"], 37);
  EXPECT_EQ(friend_request["RecommendInfo"]["UserName"], "@friend");
  EXPECT_EQ(friend_request["RecommendInfo"]["NickName"], "小王");
  EXPECT_EQ(friend_request["RecommendInfo"]["Ticket"], "v2_ticket");
}

TEST_F(WebProtocolTest, LogoutEndsTheSession) {
  SignIn();
  const auto& c = client_->credentials();
  // Logout is a form POST carrying the escaped sid and the uin. Afterwards synccheck reports the
  // dropped session.
  auto reply = Post(*standin_, HostRole::kPrimaryWeb,
                    std::string(kMm) + "webwxlogout?redirect=1&type=0&skey=" + c.skey,
                    "sid=" + SignedInClient::Escape(c.wxsid) + "&uin=" + c.wxuin,
                    "application/x-www-form-urlencoded", client_->CookieHeader());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_NE(reply->body.find("logout"), std::string::npos);
  EXPECT_NE(SyncCheck().find(R"(retcode:"1101")"), std::string::npos);
}

// The program cuts each value out of the Content, after JSON decoding and conversion to GBK,
// with these byte markers.
struct Cut {
  // left and right are the markers around a value, and expected is the text that must lie between
  // them.
  const char* left;
  const char* right;
  const char* expected;
};

// Signs in a fresh client, delivers the notice and returns the first synced message's Content
// converted to GBK. It returns an empty string when the sync fails or brings nothing, so every cut
// check then fails.
std::string ContentAsProgramSeesIt(Standin& standin, const PaymentNotice& notice) {
  SignedInClient client(standin);
  standin.DeliverPayment(notice);
  const auto json = client.Sync();
  if (!json.is_object() || json["AddMsgList"].empty()) return {};
  return Utf8ToGbk(json["AddMsgList"][0]["Content"].get<std::string>());
}

TEST_F(WebProtocolTest, TimestampLayoutNoticeCutsAtItsMarkers) {
  PaymentNotice notice;
  notice.amount = "12.50";
  notice.remark = "ab";
  notice.summary = "xyz";
  notice.timestamp = "1528771230";
  const std::string content = ContentAsProgramSeesIt(*standin_, notice);
  // The outer msg tag stays entity-escaped, while the cut markers such as "<br/" are matched as
  // raw text.
  EXPECT_NE(content.find("&lt;msg&gt;"), std::string::npos);
  EXPECT_EQ(content.find("<msg"), std::string::npos);
  for (const Cut& cut : {Cut{"收款金额：￥", "<br/", "12.50"}, Cut{"付款方留言：", "<br/", "ab"},
                         Cut{">汇总：", "<br/", "xyz"}, Cut{"timestamp=", "&amp", "1528771230"}}) {
    SCOPED_TRACE(cut.left);
    // Markers and values are converted to GBK too, so the comparison is byte for byte. For
    // example, between "收款金额：￥" and "<br/" lies "12.50".
    EXPECT_EQ(TextBetween(content, Gbk(cut.left), Gbk(cut.right)), Gbk(cut.expected));
  }
}

TEST_F(WebProtocolTest, OrderNumberLayoutNoticeCutsAtItsMarkers) {
  PaymentNotice notice;
  notice.layout = Layout::kOrderNumber;
  notice.amount = "0.05";
  notice.purchase_time = "2018-06-12 10:40:30";
  notice.nick_name = "顾客甲";
  notice.order_number = "4200000123";
  notice.summary = "今日第2笔收款，共计12.55元";
  const std::string content = ContentAsProgramSeesIt(*standin_, notice);
  // The order-number layout carries no timestamp field at all.
  EXPECT_EQ(content.find("timestamp="), std::string::npos);
  for (const Cut& cut :
       {Cut{"收款金额：￥", "<br/", "0.05"}, Cut{"买单时间：", "<br/", "2018-06-12 10:40:30"},
        Cut{"顾客昵称：", "<br/", "顾客甲"}, Cut{"交易单号：", "<br/", "4200000123"},
        Cut{"截止该单，", "，可点击查看详情", "今日第2笔收款，共计12.55元"}}) {
    SCOPED_TRACE(cut.left);
    EXPECT_EQ(TextBetween(content, Gbk(cut.left), Gbk(cut.right)), Gbk(cut.expected));
  }
}

TEST(StandinTls, CertificateServesLoopbackAddressAndLocalhost) {
  auto standin = Standin::Start(FastOptions());
  ASSERT_NE(standin, nullptr);
  // Verified against CaFile, the server certificate must be accepted under both the loopback
  // address and localhost.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    httplib::Client client("https://" + host + ":" +
                           std::to_string(standin->Port(HostRole::kPrimaryWeb)));
    client.set_ca_cert_path(standin->CaFile().c_str());
    client.enable_server_certificate_verification(true);
    auto reply = client.Get("/");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
  }
  // Without the stand-in's CA the certificate is refused.
  httplib::Client stranger("https://" + standin->Host(HostRole::kPrimaryWeb));
  stranger.enable_server_certificate_verification(true);
  // With a CA path that does not exist, verification cannot succeed and Get yields an empty
  // result.
  stranger.set_ca_cert_path("/nonexistent.pem");
  EXPECT_FALSE(stranger.Get("/"));
}

}  // namespace
}  // namespace lanling::standin
