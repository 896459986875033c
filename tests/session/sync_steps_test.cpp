// SyncCheck, Sync and Logout, one request at a time against the stand-in.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/net/http_fetch.h"
#include "support/net/http_trust.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "tests/session/sync_test_support.h"
#include "tests/testing/loopback_server.h"

namespace lanling {
namespace {

using standin::Endpoint;
using standin::FaultKind;
using testing::MakeFault;

// Adds nothing to SyncTestBase, so every test here starts from a signed-in session, with both held
// requests returning after 200 ms and the stored key "1_700|2_705|3_650".
class SyncStepsTest : public testing::SyncTestBase {};

// The query is URL-encoded per value: the skey's '@' becomes %40, the sid's '/' and '+' become %2F
// and %2B, the key's '|' becomes %7C, and the uin goes out plain.
TEST_F(SyncStepsTest, SyncCheckEncodesEachValueItsOwnWay) {
  // Two pairs, so the '|' separator shows up in the encoded synckey.
  session_->Set(&SessionFields::sync_key, "1_700|2_705");
  // Starts at 1 so that the reset to 0 made by SyncCheck can be seen.
  int flag = 1;
  const SyncCheckResult result = session_->SyncCheck(flag);
  EXPECT_FALSE(result.session_ended);
  EXPECT_EQ(result.retcode, 0);
  EXPECT_EQ(flag, 0);  // the stand-in held the check and had nothing new

  // Exactly one recorded check shows that a held reply with nothing new sends no second request.
  const auto checks = RequestsTo(kSyncCheckPath);
  ASSERT_EQ(checks.size(), 1u);
  const auto& check = checks[0];
  // The check goes to the push host, while the Referer names the web host.
  EXPECT_EQ(check.role, standin::HostRole::kPrimaryPush);
  EXPECT_EQ(check.method, "GET");
  // regex_match must cover the whole query, so the parameter order r, skey, sid, uin, deviceid,
  // synckey, _ is checked as well; r and _ are any 13 digits, and deviceid is 'e' and 15 digits.
  const std::regex query(
      "r=[0-9]{13}&skey=%40crypt_3f2a9c1e_7b6d5a4c3b2a1908f7e6d5c4b3a29180"
      "&sid=AbCdEf%2FGhIjKl%2BMnO&uin=1234567890&deviceid=e[0-9]{15}"
      "&synckey=1_700%7C2_705&_=[0-9]{13}");
  EXPECT_TRUE(std::regex_match(check.query, query)) << check.query;
  EXPECT_EQ(check.Header("Referer"),
            "https://" + standin_->Host(standin::HostRole::kPrimaryWeb) + "/");
  // The cookie header is the stored cookie string, sent as SignIn left it.
  EXPECT_EQ(check.Header("Cookie"), testing::kCookies);
}

// Each row scripts one sync check reply. Retcodes 1100, 1101 and 1102 end the session and leave
// the flag alone. 1103 does not end it and clears the flag. Retcode 0 sets the flag for selector 2
// or 7 and leaves it unchanged for -1. "x1101" reads as retcode 0 with flag 0. A reply with no
// retcode, or HTML, gives no retcode at all.
TEST_F(SyncStepsTest, SyncCheckOutcomes) {
  struct Case {
    const char* reply;
    int flag_before;
    bool ended;
    int flag_after;
    // Empty when the reply carries no readable retcode field.
    std::optional<long long> retcode;
  };
  const Case cases[] = {
      {R"(window.synccheck={retcode:"1101",selector:"2"})", 1, true, 1, 1101},
      {R"(window.synccheck={retcode:"1101",selector:"0"})", 0, true, 0, 1101},
      {R"(window.synccheck={retcode:"1100",selector:"0"})", 1, true, 1, 1100},
      {R"(window.synccheck={retcode:"1102",selector:"2"})", 0, true, 0, 1102},
      {R"(window.synccheck={retcode:"1103",selector:"0"})", 1, false, 0, 1103},
      {R"(window.synccheck={retcode:"0",selector:"2"})", 0, false, 1, 0},
      {R"(window.synccheck={retcode:"0",selector:"7"})", 0, false, 1, 0},
      {R"(window.synccheck={retcode:"0",selector:"-1"})", 1, false, 1, 0},
      {R"(window.synccheck={retcode:"0",selector:"-1"})", 0, false, 0, 0},
      {R"(window.synccheck={retcode:"x1101",selector:"abc"})", 1, false, 0, 0},
      {R"(window.synccheck={selector:"2"})", 0, false, 1, std::nullopt},
      {"<html><body>bad gateway</body></html>", 1, false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Count 1, so only this iteration's check gets the scripted body.
    standin_->FailNext(Endpoint::kSyncCheck, MakeFault(FaultKind::kBody, 1, c.reply));
    // Reset from the row on each pass, because some outcomes leave the flag as it was.
    int flag = c.flag_before;
    const SyncCheckResult result = session_->SyncCheck(flag);
    EXPECT_EQ(result.session_ended, c.ended);
    EXPECT_EQ(result.retcode, c.retcode);
    EXPECT_EQ(flag, c.flag_after);
  }
}

// With connection faults, a 500, garbage or an empty body, the session counts as still alive, no
// retcode comes back and the flag reads 0.
TEST_F(SyncStepsTest, FailedSyncCheckCountsAsAliveWithNothingNew) {
  const standin::FaultKind kinds[] = {FaultKind::kClose, FaultKind::kReset, FaultKind::kStatus500,
                                      FaultKind::kGarbage, FaultKind::kEmptyBody};
  for (const FaultKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    standin_->FailNext(Endpoint::kSyncCheck, MakeFault(kind));
    int flag = 1;
    const SyncCheckResult result = session_->SyncCheck(flag);
    EXPECT_FALSE(result.session_ended);
    EXPECT_FALSE(result.retcode.has_value());
    EXPECT_EQ(flag, 0);
  }
  // Still the SignIn default, so the failed checks never touched the stored key.
  EXPECT_EQ(session_->Get(&SessionFields::sync_key), "1_700|2_705|3_650");
}

// Rows pair a stored key with the SyncKey JSON it must become: "1_700|2_705" gives Count 2 with
// two Key/Val objects, and an empty key gives Count 0 and an empty List.
TEST_F(SyncStepsTest, SyncSendsTheKeyAndTakesTheNextOne) {
  struct Case {
    const char* key;
    const char* key_json;
  };
  const Case cases[] = {
      {"1_700|2_705", R"("Count":2,"List":[{"Key":1,"Val":700},{"Key":2,"Val":705}])"},
      {"", R"("Count":0,"List":[])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Cleared each pass, so RequestsTo below sees only this iteration's sync.
    standin_->ClearRequests();
    session_->Set(&SessionFields::sync_key, c.key);
    // The one left-over entry must be gone afterwards, so Sync empties the vector before it fills
    // it.
    std::vector<WebMessage> messages(1);
    messages[0].Content = "left over";
    const SyncResult result = session_->Sync(messages);
    EXPECT_TRUE(result.key_advanced);
    EXPECT_FALSE(result.session_ended);
    EXPECT_TRUE(messages.empty());

    const auto syncs = RequestsTo(kSyncPath);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].method, "POST");
    EXPECT_EQ(syncs[0].role, standin::HostRole::kPrimaryWeb);
    // Stored values, not encoded.
    EXPECT_EQ(syncs[0].query, std::string("sid=") + testing::kWxsid + "&skey=" + testing::kSkey +
                                  "&pass_ticket=" + testing::kPassTicket);
    // The sid is sent raw here, so its '+' is escaped only for the regex. The row's key JSON gets
    // a backslash before every bracket and brace ($& is the whole match). rr must be -1728
    // followed by six digits.
    const std::regex body(
        std::string(R"(\{"BaseRequest":\{"Uin":1234567890,"Sid":"AbCdEf/GhIjKl\+MnO",)") +
        R"("Skey":"@crypt_3f2a9c1e_7b6d5a4c3b2a1908f7e6d5c4b3a29180",)" +
        R"("DeviceID":"e[0-9]{15}"\},"SyncKey":\{)" +
        std::regex_replace(c.key_json, std::regex(R"([\[\]{}])"), R"(\$&)") +
        R"(\},"rr":-1728[0-9]{6}\})");
    EXPECT_TRUE(std::regex_match(syncs[0].body, body)) << syncs[0].body;
    EXPECT_EQ(syncs[0].Header("Cookie"), testing::kCookies);
    EXPECT_EQ(session_->Get(&SessionFields::sync_key), standin_->SyncKeyText());
  }
}

// Four delivered messages come back as four records in delivery order, with types 49, 1, 37 and 3.
TEST_F(SyncStepsTest, SyncFillsOneRecordPerMessageInReplyOrder) {
  standin::PaymentNotice notice;
  notice.amount = "12.50";
  notice.timestamp = "1528771230";
  standin::Message own = standin::TextMessage("记一下");
  // Sent from the signed-in user's own name, which makes FromOther 0 for this record.
  own.from_user_name = standin_->options().user_name;
  // ImageData must equal these bytes exactly, so the download is stored without being decoded.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 not really a jpeg \xFF\xD9";
  // Ids come back in delivery order, so ids[3] belongs to the image and is checked in its download
  // query.
  const auto ids = standin_->Deliver({
      standin::PaymentMessage(notice),
      own,
      standin::FriendRequestMessage("@friend01", "小明", "v2_ticket@stranger"),
      standin::ImageMessage(jpeg),
  });

  std::vector<WebMessage> messages;
  (void)session_->Sync(messages);
  // ASSERT stops the test here, so the indexing below stays within the four records.
  ASSERT_EQ(messages.size(), 4u);

  EXPECT_EQ(messages[0].MsgType, "49");
  // Text content is stored converted to GBK.
  EXPECT_EQ(messages[0].Content, Gbk(standin::PaymentContent(notice)));
  EXPECT_EQ(messages[0].ToUserName, standin_->options().user_name);
  EXPECT_EQ(messages[0].FromOther, 1);
  // Fields that belong to other message types stay empty.
  EXPECT_TRUE(messages[0].ImageData.empty());
  EXPECT_TRUE(messages[0].RecommendTicket.empty());

  EXPECT_EQ(messages[1].MsgType, "1");
  EXPECT_EQ(messages[1].Content, "记一下"_gbk);
  EXPECT_EQ(messages[1].FromOther, 0);

  EXPECT_EQ(messages[2].MsgType, "37");
  EXPECT_EQ(messages[2].FromUserName, "@friend01");  // not "fmessage"
  // The nickname is converted to GBK, while the ticket is kept byte for byte.
  EXPECT_EQ(messages[2].RecommendNickName, "小明"_gbk);
  EXPECT_EQ(messages[2].RecommendTicket, "v2_ticket@stranger");
  EXPECT_EQ(messages[2].FromOther, 1);

  EXPECT_EQ(messages[3].MsgType, "3");
  // Filled during Sync by a separate image request, checked next.
  EXPECT_EQ(messages[3].ImageData, jpeg);
  const auto images = RequestsTo(kImagePath);
  ASSERT_EQ(images.size(), 1u);
  // The query starts with '&', carries the encoded skey, and ends with type=slave.
  EXPECT_EQ(images[0].query, "&MsgID=" + ids[3] +
                                 "&skey=%40crypt_3f2a9c1e_7b6d5a4c3b2a1908f7e6d5c4b3a29180"
                                 "&type=slave");
  EXPECT_EQ(images[0].Header("Cookie"), testing::kCookies);
}

// A picture cut off part-way (here a reset after 512 of 4096 announced bytes) is no picture.
TEST_F(SyncStepsTest, FailedImageLeavesTheMessageWithoutPicture) {
  standin::Fault oversized = MakeFault(FaultKind::kOversized);
  // 64 MiB plus 4096 bytes, that is 67,112,960.
  oversized.oversized_bytes = (std::size_t{64} << 20) + 4096;
  // Each pass delivers a new image and fails only its download.
  for (const standin::Fault& fault :
       {MakeFault(FaultKind::kClose), MakeFault(FaultKind::kReset), oversized}) {
    SCOPED_TRACE(static_cast<int>(fault.kind));
    standin_->Deliver({standin::ImageMessage("\xFF\xD8 picture \xFF\xD9")});
    standin_->FailNext(Endpoint::kMessageImage, fault);
    std::vector<WebMessage> messages;
    (void)session_->Sync(messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].MsgType, "3");
    // The record is still returned with type 3, but with no picture bytes.
    EXPECT_EQ(messages[0].ImageData.size(), 0u);
  }
}

// Rows give the number of records expected. A body with one bare message yields one empty record;
// every failure yields none. The key stays in every case.
TEST_F(SyncStepsTest, ReplyWithoutUsableKeyKeepsTheOldOne) {
  standin::Fault oversized = MakeFault(FaultKind::kOversized);
  oversized.oversized_bytes = (std::size_t{64} << 20) + 4096;
  struct Case {
    const char* name;
    standin::Fault fault;
    std::size_t messages;
  };
  const Case cases[] = {
      {"empty list",
       MakeFault(FaultKind::kBody, 1, R"({"AddMsgList":[],"SyncKey":{"Count":0,"List":[]}})"), 0},
      {"no SyncKey, bare message", MakeFault(FaultKind::kBody, 1, R"({"AddMsgList":[{}]})"), 1},
      {"garbage", MakeFault(FaultKind::kGarbage), 0},
      {"empty", MakeFault(FaultKind::kEmptyBody), 0},
      {"500", MakeFault(FaultKind::kStatus500), 0},
      {"reset", MakeFault(FaultKind::kReset), 0},
      {"close", MakeFault(FaultKind::kClose), 0},
      {"oversized", oversized, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->Set(&SessionFields::sync_key, "1_700|2_705");
    standin_->FailNext(Endpoint::kSync, c.fault);
    // Two entries already present show that Sync replaces the contents rather than appending.
    std::vector<WebMessage> messages{WebMessage{}, WebMessage{}};
    const SyncResult result = session_->Sync(messages);
    EXPECT_FALSE(result.key_advanced);
    EXPECT_FALSE(result.session_ended);
    ASSERT_EQ(messages.size(), c.messages);
    // Any record that is returned must be entirely empty.
    for (const WebMessage& message : messages) {
      EXPECT_TRUE(message.FromUserName.empty() && message.MsgType.empty() &&
                  message.Content.empty() && message.ImageData.empty());
    }
    EXPECT_EQ(session_->Get(&SessionFields::sync_key), "1_700|2_705");
  }
}

// A JSON reply has a cap of its own, below the general one: a well-formed sync reply just over
// it is refused whole, the same reply just under it is read.
TEST_F(SyncStepsTest, SyncReplyOverTheJsonCapIsRefused) {
  // A complete reply whose key is the single pair 1_701.
  const std::string reply = R"({"BaseResponse":{"Ret":0},"AddMsgList":[],)"
                            R"("SyncKey":{"Count":1,"List":[{"Key":1,"Val":701}]}})";
  struct Case {
    const char* name;
    std::size_t bytes;
    bool advanced;
  };
  // 4096 bytes either side of kJsonReplyCapBytes.
  const Case cases[] = {
      {"just under the cap", kJsonReplyCapBytes - 4096, true},
      {"just over the cap", kJsonReplyCapBytes + 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->Set(&SessionFields::sync_key, "1_700|2_705");
    std::string padded = reply;
    padded.resize(c.bytes, ' ');  // blanks after the value leave it well-formed
    standin_->FailNext(Endpoint::kSync, MakeFault(FaultKind::kBody, 1, std::move(padded)));
    std::vector<WebMessage> messages;
    EXPECT_EQ(session_->Sync(messages).key_advanced, c.advanced);
    // Under the cap the stored key becomes the reply's "1_701"; over it, the old key stays.
    EXPECT_EQ(session_->Get(&SessionFields::sync_key), c.advanced ? "1_701" : "1_700|2_705");
  }
}

// Ret 0 advances only with a key that differs from the stored one. Ret 1100 or 1101 ends the
// session, even when given as the string "1101". Ret 1102 with a new key both ends the session and
// advances the key. Ret 1205 does neither. A Ret outside BaseResponse is ignored.
TEST_F(SyncStepsTest, SyncReplyRetAndKeyDecideTheOutcome) {
  struct Case {
    std::string reply;
    bool ended;
    bool advanced;
  };
  const std::string new_key = R"("SyncKey":{"Count":1,"List":[{"Key":1,"Val":701}]})";
  const std::string old_key =
      R"("SyncKey":{"Count":2,"List":[{"Key":1,"Val":700},{"Key":2,"Val":705}]})";
  const Case cases[] = {
      {R"({"BaseResponse":{"Ret":0},"AddMsgList":[],)" + new_key + "}", false, true},
      {R"({"BaseResponse":{"Ret":0},"AddMsgList":[],)" + old_key + "}", false, false},
      {R"({"BaseResponse":{"Ret":1100},"AddMsgList":[]})", true, false},
      {R"({"BaseResponse":{"Ret":1101},"AddMsgList":[]})", true, false},
      {R"({"BaseResponse":{"Ret":1102,"ErrMsg":""},"AddMsgList":[],)" + new_key + "}", true, true},
      {R"({"BaseResponse":{"Ret":1205},"AddMsgList":[]})", false, false},
      {R"({"BaseResponse":{"Ret":"1101"}})", true, false},
      {R"({"AddMsgList":[],"Ret":1101})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Reset each pass, so old_key matches the stored key exactly.
    session_->Set(&SessionFields::sync_key, "1_700|2_705");
    standin_->FailNext(Endpoint::kSync, MakeFault(FaultKind::kBody, 1, c.reply));
    std::vector<WebMessage> messages;
    const SyncResult result = session_->Sync(messages);
    EXPECT_EQ(result.session_ended, c.ended);
    EXPECT_EQ(result.key_advanced, c.advanced);
  }
}

// Logging out twice sends two identical requests and alters no stored field.
TEST_F(SyncStepsTest, LogoutSendsStoredValuesAndChangesNothing) {
  const SessionFields before = session_->Snapshot();
  session_->Logout();
  session_->Logout();

  const auto logouts = RequestsTo(kLogoutPath);
  ASSERT_EQ(logouts.size(), 2u);
  for (const auto& logout : logouts) {
    EXPECT_EQ(logout.method, "POST");
    EXPECT_EQ(logout.role, standin::HostRole::kPrimaryWeb);
    // Unlike the sync check, the skey goes out here without percent-encoding, and sid and uin
    // travel in the form body.
    EXPECT_EQ(logout.query, std::string("redirect=1&type=0&skey=") + testing::kSkey);
    EXPECT_EQ(logout.body, std::string("sid=") + testing::kWxsid + "&uin=" + testing::kWxuin);
    EXPECT_EQ(logout.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(logout.Header("Cookie"), testing::kCookies);
  }
  // Equal headers show that the first logout changed nothing the second one reads.
  EXPECT_EQ(logouts[0].headers, logouts[1].headers);
  const SessionFields after = session_->Snapshot();
  EXPECT_EQ(after.skey, before.skey);
  EXPECT_EQ(after.wxsid, before.wxsid);
  EXPECT_EQ(after.sync_key, before.sync_key);
  EXPECT_EQ(after.cookies, before.cookies);
}

// Faults include kSlow. After each one Logout returns and the skey is still stored.
TEST_F(SyncStepsTest, LogoutThatFailsJustReturns) {
  const standin::FaultKind kinds[] = {FaultKind::kClose, FaultKind::kReset, FaultKind::kStatus500,
                                      FaultKind::kGarbage, FaultKind::kSlow};
  for (const FaultKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    standin_->FailNext(Endpoint::kLogout, MakeFault(kind));
    session_->Logout();
    EXPECT_EQ(session_->Get(&SessionFields::skey), testing::kSkey);
  }
  // Before any login there is no host to send to.
  WebSession empty(session_->hosts());
  // Cleared so that the earlier logouts in this test are not counted.
  standin_->ClearRequests();
  empty.Logout();
  EXPECT_TRUE(RequestsTo(kLogoutPath).empty());
}

// Two requests in flight at once: each sends the cookies as they stood when it began, and the
// cookies each reply sets both survive.
// Hosts close a kept connection that sits idle past their limit (here at once). The sync after
// such a pause goes out on a fresh connection and brings the payment of that round.
class SyncAfterIdleTest : public testing::SyncTestBase {
 protected:
  void SetUp() override {
    standin::Options options = testing::ShortHolds();
    // Connections are kept, and the host closes each one after 1 ms of idling, so the second Sync
    // finds its connection already closed.
    options.keep_alive = true;
    options.keep_alive_idle = std::chrono::milliseconds(1);
    StartWith(options);
  }
};

TEST_F(SyncAfterIdleTest, SyncOnAConnectionTheHostClosedFetchesTheRound) {
  std::vector<WebMessage> messages;
  (void)session_->Sync(messages);
  const std::string web_host = standin_->Host(standin::HostRole::kPrimaryWeb);
  // The port is the part after the last ':' of the "host:port" text.
  const int web_port = std::stoi(web_host.substr(web_host.rfind(':') + 1));
  // WaitUntil polls until the client side of that port has seen the close.
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::ClientEndsSeeTheClose(web_port); }));

  standin::PaymentNotice notice;
  notice.amount = "12.50";
  notice.timestamp = "1528771230";
  standin_->Deliver({standin::PaymentMessage(notice)});
  (void)session_->Sync(messages);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Content, Gbk(standin::PaymentContent(notice)));
  // Two recorded syncs in all, one for each call.
  EXPECT_EQ(RequestsTo(kSyncPath).size(), 2u);
}

// Two requests in flight at once: each sends the cookies as they stood when it began, and the
// cookies each reply sets both survive. The push server holds the check until Sync has finished,
// so both requests leave with "a=1; webwx_data_ticket=old". Their replies then set check=1, sync=2
// and a fresh ticket, which must all end up merged.
TEST(SyncCookieMerge, OverlappingRequestsKeepBothRepliesCookies) {
  testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  // Trusts the test CA for the loopback servers; it is reset to "" at the end.
  SetExtraCaFile(certificates.ca_file());
  testing::LoopbackServer push(certificates.server());
  testing::LoopbackServer web(certificates.server());

  std::promise<void> sync_done;
  std::shared_future<void> sync_finished = sync_done.get_future().share();
  // Blocks for up to 20 s until the sync is done, which keeps the check in flight for the whole
  // Sync.
  push.SetResponder([sync_finished](const std::string&) {
    sync_finished.wait_for(std::chrono::seconds(20));
    const std::string body = R"(window.synccheck={retcode:"0",selector:"0"})";
    return testing::ScriptedReply{
        .raw = "HTTP/1.1 200 OK\r\nSet-Cookie: check=1; Path=/\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
  });
  // Answers at once with two cookies and the body "{}".
  web.SetResponder([](const std::string&) {
    return testing::ScriptedReply{
        .raw =
            "HTTP/1.1 200 OK\r\nSet-Cookie: webwx_data_ticket=fresh; Path=/\r\n"
            "Set-Cookie: sync=2; Path=/\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"};
  });

  // Hosts are set directly to the loopback ports below.
  WebSession session(SessionHosts{});
  session.Set(&SessionFields::push_host, "127.0.0.1:" + std::to_string(push.port()));
  session.Set(&SessionFields::web_host, "127.0.0.1:" + std::to_string(web.port()));
  session.Set(&SessionFields::cookies, "a=1; webwx_data_ticket=old");

  std::thread check([&] {
    int flag = 0;
    (void)session.SyncCheck(flag);
  });
  // Waits until the check has reached the push server, so it began before Sync.
  ASSERT_TRUE(push.WaitForRequests(1, std::chrono::seconds(20)));
  std::vector<WebMessage> messages;
  session.Sync(messages);
  // Releases the held check, whose reply is the last to set cookies.
  sync_done.set_value();
  check.join();

  const std::string cookies = session.Get(&SessionFields::cookies);
  // A nonzero FindText result counts as found here, and 0 as absent.
  EXPECT_NE(FindText(cookies, "check=1"), 0u) << cookies;
  EXPECT_NE(FindText(cookies, "sync=2"), 0u) << cookies;
  EXPECT_NE(FindText(cookies, "a=1"), 0u) << cookies;
  EXPECT_NE(FindText(cookies, "webwx_data_ticket=fresh"), 0u) << cookies;
  // No "old" remains, so the fresh ticket replaced the old value rather than sitting beside it.
  EXPECT_EQ(FindText(cookies, "old"), 0u) << cookies;
  // Each raw request carried the cookie header from before either reply.
  for (const std::string& request : {push.Requests().at(0), web.Requests().at(0)}) {
    EXPECT_NE(FindText(request, "\r\nCookie: a=1; webwx_data_ticket=old\r\n"), 0u) << request;
  }
  SetExtraCaFile("");
}

}  // namespace
}  // namespace lanling
