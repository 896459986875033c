#include "payment/webhook_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/formats/json_doc.h"
#include "support/net/curl_transfer.h"
#include "support/text/gbk.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"
#include "tests/testing/webhook_receiver.h"

namespace lanling {
namespace {

using std::chrono::milliseconds;
using testing::WaitUntil;
using testing::WebhookReceiver;

OutboxEntry Entry(std::uint64_t seq, PaymentNotice notice, std::int64_t received_at_ms) {
  return {seq, std::string(kWebhookChannel), std::move(notice), received_at_ms, false};
}

// The body and its signature worked out apart from the code (Python's json and hmac).
TEST(WebhookChannelTest, TheBodyIsUtf8JsonSignedOverItsBytes) {
  // A GBK trail byte may be 0x5C ("俓" is 82 5C): only the UTF-8 text's own backslash is escaped.
  const OutboxEntry entry = Entry(
      7,
      {"12.50", "2025-12-15 10:24:17", "他说\"好\"\\俓\n\x01"_gbk, "今日第3笔"_gbk, "1765765457"},
      1'765'765'460'123);
  const std::string body = WebhookBody(entry, 0);
  EXPECT_EQ(body, R"({"id":"1765765457","amount":"12.50","paid_at":"2025-12-15T10:24:17+08:00",)"
                  R"("remark":"他说\"好\"\\俓\u000a\u0001","summary":"今日第3笔",)"
                  R"("received_at":"2025-12-15T10:24:20+08:00"})");
  EXPECT_EQ(WebhookSignature("密钥"_gbk, body),
            "sha256=f45afa726549a66b27e9b7433c361a77edaab12da8ff12def662fdbcad16b397");
}

TEST(WebhookChannelTest, IdAndTimesComeFromWhatTheNoticeGives) {
  struct Case {
    const char* name;
    PaymentNotice notice;
    std::int64_t received_at_ms;
    std::string id;
    std::string paid_at;  // empty: null
    std::string received_at;
  };
  constexpr std::int64_t kNow = 1'528'771'290'000;  // 2018-06-12 10:41:30 in the shop
  const Case cases[] = {
      {"milliseconds timestamp",
       {"1.00", "", "", "", "1528771230999"},
       kNow,
       "1528771230999",
       "2018-06-12T10:40:30+08:00",
       "2018-06-12T10:41:30+08:00"},
      {"order number and purchase time",
       {"1.00", "2018-06-12 10:40:30", "", "", "4200000123201806121234567890"},
       kNow,
       "4200000123201806121234567890",
       "2018-06-12T10:40:30+08:00",
       "2018-06-12T10:41:30+08:00"},
      {"no match code, no time",
       {"1.00", "", "", "", ""},
       kNow,
       "7",
       "",
       "2018-06-12T10:41:30+08:00"},
      {"a code no header line can carry",
       {"1.00", "2018-02-31 10:00:00", "", "", "单号 1"_gbk},
       kNow,
       "7",
       "",
       "2018-06-12T10:41:30+08:00"},
      {"arrival unknown: the clock's time",
       {"1.00", "", "", "", ""},
       0,
       "7",
       "",
       "2018-06-12T10:42:00+08:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutboxEntry entry = Entry(7, c.notice, c.received_at_ms);
    JsonDoc doc;
    ASSERT_TRUE(doc.ParseUtf8(WebhookBody(entry, kNow + 30'000)));
    EXPECT_EQ(WebhookId(entry), c.id);
    EXPECT_EQ(doc.GetText("id"), c.id);
    EXPECT_EQ(doc.GetJson("paid_at"), c.paid_at.empty() ? "null" : "\"" + c.paid_at + "\"");
    EXPECT_EQ(doc.GetText("received_at"), c.received_at);
  }
}

class WebhookDeliveryTest : public ::testing::Test {
 protected:
  static constexpr const char* kSecret = "s3cret-密钥";

  void TearDown() override { curl::LimitTimeoutsForTesting(0); }

  static OutboxEntry Payment(std::uint64_t seq) {
    const std::string code = std::to_string(1'765'765'457 + seq);
    return Entry(seq, {"12.50", "", "", "", code}, 1'765'765'460'000);
  }
};

TEST_F(WebhookDeliveryTest, EachAnswerOfTheServerGivesItsVerdict) {
  struct Case {
    const char* name;
    std::function<void(WebhookReceiver&)> set_up;
    Delivery outcome;
    std::size_t taken;
    bool refuse_connections = false;
    std::string secret = kSecret;
    bool time_out_soon = false;
    std::string reason = {};  // checked when given
  };
  const auto status = [](int code) { return [code](WebhookReceiver& r) { r.SetStatus(code); }; };
  const auto nothing = [](WebhookReceiver&) {};
  const Case cases[] = {
      {"taken", nothing, Delivery::kDelivered, 1},
      {"taken with 204", status(204), Delivery::kDelivered, 1},
      {"wrong secret: 401", nothing, Delivery::kHalted, 0, false, "other", false,
       "回调地址不认签名（HTTP 401），转发已停止：请核对回调密钥"_gbk},
      {"403", status(403), Delivery::kHalted, 0},
      {"404", status(404), Delivery::kRefused, 0, false, kSecret, false,
       "回调地址拒收（HTTP 404），这笔不再发送：请核对回调地址"_gbk},
      {"redirect", status(301), Delivery::kRefused, 0},
      {"408", status(408), Delivery::kNotTaken, 0},
      {"429", status(429), Delivery::kNotTaken, 0},
      {"500", status(500), Delivery::kMaybeTaken, 0},
      {"503", status(503), Delivery::kMaybeTaken, 0},
      {"reset after taking", [](WebhookReceiver& r) { r.SetLoseReplies(true); },
       Delivery::kMaybeTaken, 1},
      {"slow past the time-out", [](WebhookReceiver& r) { r.SetDelay(std::chrono::seconds(20)); },
       Delivery::kMaybeTaken, 1, false, kSecret, true},
      {"connection refused", nothing, Delivery::kNotTaken, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    curl::LimitTimeoutsForTesting(c.time_out_soon ? 1'000 : 0);
    WebhookReceiver receiver("s3cret-密钥");
    c.set_up(receiver);
    const std::string url = c.refuse_connections
                                ? "http://127.0.0.1:" + std::to_string(testing::RefusingPort())
                                : receiver.Url();
    WebhookChannel channel({url, Gbk(c.secret)});
    const DeliveryResult result = channel.Deliver(Payment(1), {});
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(receiver.Ids().size(), c.taken);
    // One request each: curl never sent one again by itself.
    EXPECT_EQ(receiver.Requests().size(), c.refuse_connections ? 0u : 1u);
    if (!c.reason.empty()) {
      EXPECT_EQ(result.reason, c.reason);
    }
    if (c.outcome != Delivery::kDelivered) {
      EXPECT_FALSE(result.reason.empty());
    }
    EXPECT_EQ(result.reason.find("s3cret"), std::string::npos);
    for (const std::string& request : receiver.Requests()) {
      EXPECT_EQ(request.find("s3cret"), std::string::npos);
      EXPECT_NE(request.find("\r\nContent-Type: application/json"), std::string::npos);
      EXPECT_NE(request.find("\r\nX-Lanling-Id: 1765765458\r\n"), std::string::npos);
    }
  }
}

TEST_F(WebhookDeliveryTest, EveryPaymentArrivesOnceInOrderThroughAnOutageAndLostReplies) {
  testing::TempDir dir;
  ForwardOutbox outbox;
  ASSERT_TRUE(outbox.Open(dir / "outbox"));
  const auto queue = [&](const char* code) {
    ASSERT_TRUE(outbox.Enqueue(kWebhookChannel, {"1.00", "", "", "", code}, 1));
  };
  const auto worker = [&](std::string url) {
    auto started = std::make_unique<ForwardWorker>(
        outbox, std::make_unique<WebhookChannel>(WebhookTarget{std::move(url), Gbk(kSecret)}),
        ForwardBackoff{milliseconds(5), milliseconds(50)});
    started->Start();
    return started;
  };
  WebhookReceiver receiver("s3cret-密钥");
  queue("1765765001");
  queue("1765765002");
  {
    // The shop's server is down: nothing reaches it, and the worker keeps trying.
    auto down = worker("http://127.0.0.1:" + std::to_string(testing::RefusingPort()));
    ASSERT_TRUE(WaitUntil([&] { return down->Status().state == ForwardStatus::State::kRetrying; }));
  }
  queue("1765765003");
  ASSERT_TRUE(outbox.Open(dir / "outbox"));  // the next run
  // The server takes each delivery and loses the reply: the first is sent again and again.
  receiver.SetLoseReplies(true);
  auto up = worker(receiver.Url());
  ASSERT_TRUE(WaitUntil([&] { return receiver.Deliveries() >= 3; }));
  receiver.SetLoseReplies(false);
  ASSERT_TRUE(WaitUntil([&] { return outbox.Pending(kWebhookChannel) == 0; }));
  up->Stop();
  EXPECT_EQ(receiver.Ids(), (std::vector<std::string>{"1765765001", "1765765002", "1765765003"}));
  EXPECT_EQ(receiver.BadSignatures(), 0);
}

}  // namespace
}  // namespace lanling
