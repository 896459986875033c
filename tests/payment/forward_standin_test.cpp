// The forwarding channels against the stand-in's shop server: its gateway's rules and refusals,
// its webhook sink, and each way the server fails, down to what arrives once the fault is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "payment/time_helpers.h"
#include "payment/vmq_channel.h"
#include "payment/webhook_channel.h"
#include "standin/standin.h"
#include "support/formats/json_doc.h"
#include "support/net/curl_transfer.h"
#include "support/text/gbk.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"

namespace lanling {
namespace {

using std::chrono::milliseconds;
using testing::WaitUntil;

// Passed in milliseconds to curl::LimitTimeoutsForTesting. The slow fault holds its reply eight
// times as long (1500 ms × 8 = 12 s), so a held reply always ends in a timeout before the reply
// comes.
constexpr milliseconds kTimeoutLimit{1500};

// What the worker got from a channel, shared with the test after the worker has taken it.
struct Outcomes {
  // Guards list: RecordingChannel appends on the worker's thread while the test reads on its own.
  std::mutex mutex;
  std::vector<Delivery> list;

  // Returns a copy taken under the lock, so the test can inspect it while the worker keeps
  // appending.
  std::vector<Delivery> Read() {
    std::lock_guard lock(mutex);
    return list;
  }
};

// Passes name, RepeatSafe and Deliver straight to the wrapped channel, so the worker behaves as it
// would with the inner channel alone; it only notes each outcome.
class RecordingChannel final : public ForwardChannel {
 public:
  RecordingChannel(std::unique_ptr<ForwardChannel> inner, std::shared_ptr<Outcomes> outcomes)
      : inner_(std::move(inner)), outcomes_(std::move(outcomes)) {}
  [[nodiscard]] std::string_view name() const override { return inner_->name(); }
  [[nodiscard]] bool RepeatSafe() const override { return inner_->RepeatSafe(); }
  // The outcome is noted only after the inner call has returned, so a non-empty list means the
  // first request has its verdict; the fault test waits for that before clearing the fault.
  DeliveryResult Deliver(const OutboxEntry& entry, std::stop_token stop) override {
    DeliveryResult result = inner_->Deliver(entry, std::move(stop));
    std::lock_guard lock(outcomes_->mutex);
    outcomes_->list.push_back(result.outcome);
    return result;
  }

 private:
  const std::unique_ptr<ForwardChannel> inner_;
  // Shared with the test, so the recorded outcomes stay readable after the worker and this channel
  // are gone.
  const std::shared_ptr<Outcomes> outcomes_;
};

class ForwardStandinTest : public ::testing::Test {
 protected:
  // Starts the server with default options; the ASSERT aborts the test at once if it did not
  // start.
  void SetUp() override {
    standin_ = standin::Standin::Start({});
    ASSERT_TRUE(standin_);
  }
  // Sets the timeout limit back to 0 after every test, so the short limit the fault test sets does
  // not carry over into the next test.
  void TearDown() override { curl::LimitTimeoutsForTesting(0); }

  // An empty key means the server's own gateway key, converted with Gbk; any other key is sent
  // exactly as given.
  [[nodiscard]] VmqServer Gateway(std::string key = {}) const {
    return {standin_->GatewayAddress(), key.empty() ? Gbk(standin_->options().gateway_key) : key};
  }
  // An empty secret means the server's own webhook secret, converted with Gbk; any other secret is
  // sent exactly as given.
  [[nodiscard]] WebhookTarget Hook(std::string secret = {}) const {
    return {standin_->WebhookUrl(),
            secret.empty() ? Gbk(standin_->options().webhook_secret) : secret};
  }
  // Adding each bool comparison to the count adds one per matching push; every case uses its own
  // price, so only that case's pushes are counted.
  [[nodiscard]] std::size_t PushesOf(const std::string& price) const {
    std::size_t count = 0;
    for (const auto& push : standin_->ShopServer().pushes) count += push.price == price;
    return count;
  }
  // Counts how often the id appears in the server's webhook id list; the fault test expects 0 or 1
  // per code.
  [[nodiscard]] std::size_t IdsOf(const std::string& id) const {
    std::size_t count = 0;
    for (const std::string& taken : standin_->ShopServer().WebhookIds()) count += taken == id;
    return count;
  }

  std::unique_ptr<standin::Standin> standin_;
};

TEST_F(ForwardStandinTest, TheGatewayChecksSignaturesAndTheClockAndToldRefusalsApart) {
  struct Case {
    const char* name;
    std::string key;
    std::int64_t client_behind_ms;
    milliseconds gateway_ahead;
    bool callback_fails;
    VmqAnswer heartbeat;
    VmqAnswer push;
  };
  // A client 45 s behind is accepted but one 55 s behind is refused, so the gateway's allowed skew
  // lies between those two values; skew is refused in either direction.
  const Case cases[] = {
      {"right key", "", 0, milliseconds(0), false, VmqAnswer::kTaken, VmqAnswer::kTaken},
      {"wrong key", "other", 0, milliseconds(0), false, VmqAnswer::kWrongKey, VmqAnswer::kWrongKey},
      {"client 45 s behind", "", 45'000, milliseconds(0), false, VmqAnswer::kTaken,
       VmqAnswer::kTaken},
      {"client 55 s behind", "", 55'000, milliseconds(0), false, VmqAnswer::kClockSkew,
       VmqAnswer::kClockSkew},
      {"gateway 55 s ahead", "", 0, milliseconds(55'000), false, VmqAnswer::kClockSkew,
       VmqAnswer::kClockSkew},
      {"callback fails", "", 0, milliseconds(0), true, VmqAnswer::kTaken,
       VmqAnswer::kCallbackFailed},
  };
  // Every case gets its own price, so PushesOf counts only that case's push even though all cases
  // share one server.
  int price_cents = 101;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->SetGatewayClockAhead(c.gateway_ahead);
    standin_->SetGatewayCallbackFails(c.callback_fails);
    const int heartbeats = standin_->ShopServer().heartbeats;
    // Formats cents as a price with two decimals: 101 gives "1" + "." + "0" + "1" = "1.01", and
    // 106 gives "1.06".
    const std::string price = std::to_string(price_cents / 100) + "." +
                              std::to_string(price_cents % 100 / 10) +
                              std::to_string(price_cents % 10);
    ++price_cents;
    // Subtracting client_behind_ms makes the client's timestamp lag real time by that amount.
    EXPECT_EQ(VmqHeartbeat(Gateway(c.key), UnixMillisecondsNow() - c.client_behind_ms).answer,
              c.heartbeat);
    EXPECT_EQ(VmqPush(Gateway(c.key), price, UnixMillisecondsNow() - c.client_behind_ms).answer,
              c.push);
    // A push answered kCallbackFailed was still recorded by the server, so it counts as taken
    // here.
    const bool taken = c.push == VmqAnswer::kTaken || c.push == VmqAnswer::kCallbackFailed;
    EXPECT_EQ(standin_->ShopServer().heartbeats - heartbeats,
              c.heartbeat == VmqAnswer::kTaken ? 1 : 0);
    EXPECT_EQ(PushesOf(price), taken ? 1u : 0u);
  }
  // The server persists across cases, so refusals accumulate over the whole loop.
  EXPECT_EQ(standin_->ShopServer().refusals.size(), 6u);  // three cases, heartbeat and push each
}

TEST_F(ForwardStandinTest, TheWebhookSinkChecksTheSignatureAndKeepsEachIdOnceOnItsControlPage) {
  // The last notice field, "1765765457", is what the webhook sink keeps as the id, as the later
  // checks show.
  const OutboxEntry entry{3, std::string(kWebhookChannel), {"8.80", "", "", "", "1765765457"}, 1};
  // A wrong secret stops at the sink: the outcome is kHalted, nothing is recorded as a delivery,
  // and only the refusal is logged.
  EXPECT_EQ(WebhookChannel(Hook("wrong")).Deliver(entry, {}).outcome, Delivery::kHalted);
  EXPECT_TRUE(standin_->ShopServer().deliveries.empty());
  WebhookChannel channel(Hook());
  EXPECT_EQ(channel.Deliver(entry, {}).outcome, Delivery::kDelivered);
  EXPECT_EQ(channel.Deliver(entry, {}).outcome, Delivery::kDelivered);  // a repeat is acknowledged
  const standin::ShopServerSeen seen = standin_->ShopServer();
  ASSERT_EQ(seen.deliveries.size(), 2u);
  EXPECT_FALSE(seen.deliveries[0].repeat);
  EXPECT_TRUE(seen.deliveries[1].repeat);
  // The second, repeated delivery is flagged as a repeat but does not add its id a second time.
  EXPECT_EQ(seen.WebhookIds(), std::vector<std::string>{"1765765457"});
  EXPECT_EQ(seen.refusals, std::vector<std::string>{"/hook: bad signature"});

  // What the demo and scripts read.
  ASSERT_TRUE(VmqPush(Gateway(), "8.80", UnixMillisecondsNow()).answer == VmqAnswer::kTaken);
  // The control host serves JSON at /control/shop and a readable page at /.
  const std::string control = "http://" + standin_->Host(standin::HostRole::kControl);
  curl::Request request;
  request.url = control + "/control/shop";
  const curl::Reply reply = curl::Perform(request);
  JsonDoc doc;
  ASSERT_TRUE(doc.ParseUtf8(reply.body));
  EXPECT_EQ(doc.GetJson("webhook_ids"), R"(["1765765457"])");
  // This is the only push in this test, so it is pushes[0].
  EXPECT_EQ(doc.GetText("pushes[0].price"), "8.80");
  EXPECT_EQ(doc.GetText("webhook_url"), standin_->WebhookUrl());
  request.url = control + "/";
  const std::string page = curl::Perform(request).body;
  EXPECT_NE(page.find("1765765457 (repeat)"), std::string::npos);
  EXPECT_NE(page.find("1:8.80"), std::string::npos);
}

// Each fault hits the first request of the payment; the worker carries on once it is cleared.
TEST_F(ForwardStandinTest, EachFaultOfTheShopServerGivesItsVerdictAndThePaymentArrivesOnce) {
  struct Case {
    const char* name;
    standin::FaultKind fault;
    bool webhook;
    Delivery first;
    std::size_t arrived;  // at the server, once the fault is cleared
  };
  using standin::FaultKind;
  const Case cases[] = {
      {"gateway refused", FaultKind::kRefused, false, Delivery::kNotTaken, 1},
      // Taken, and the reply lost: never pushed again.
      {"gateway reset", FaultKind::kReset, false, Delivery::kMaybeTaken, 1},
      // The server failed before taking it; no verdict all the same, so left to the owner.
      {"gateway 500", FaultKind::kStatus500, false, Delivery::kMaybeTaken, 0},
      {"webhook refused", FaultKind::kRefused, true, Delivery::kNotTaken, 1},
      {"webhook reset", FaultKind::kReset, true, Delivery::kMaybeTaken, 1},
      {"webhook 500", FaultKind::kStatus500, true, Delivery::kMaybeTaken, 1},
      // Last: a held reply keeps its host's listening thread busy, and a refused fault's clearing
      // waits for that thread.
      {"gateway slow", FaultKind::kSlow, false, Delivery::kMaybeTaken, 1},
      {"webhook slow", FaultKind::kSlow, true, Delivery::kMaybeTaken, 1},
  };
  curl::LimitTimeoutsForTesting(kTimeoutLimit.count());
  testing::TempDir dir;
  ForwardOutbox outbox;
  ASSERT_TRUE(outbox.Open(dir / "outbox"));
  // Gives each case its own price and code: serial 1 gives "3.11" and "1765765401", serial 8 gives
  // "3.18".
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++serial;
    const std::string price = "3." + std::to_string(10 + serial);
    const std::string code = std::to_string(1'765'765'400 + serial);
    standin::Fault fault;
    fault.kind = c.fault;
    // Twelve seconds, longer than the 1.5 s limit, so the slow cases end in a timeout.
    fault.delay = kTimeoutLimit * 8;
    // Arms one fault on the endpoint this case's channel calls, so it hits the payment's first
    // request.
    standin_->FailNext(c.webhook ? standin::Endpoint::kWebhook : standin::Endpoint::kGatewayPush,
                       fault);
    std::unique_ptr<ForwardChannel> inner;
    if (c.webhook) {
      inner = std::make_unique<WebhookChannel>(Hook());
    } else {
      inner = std::make_unique<VmqChannel>(Gateway());
    }
    // Read before inner is moved into the wrapper, since inner is empty afterwards.
    const std::string_view channel_name = inner->name();
    // Queued before the worker starts, so the first request the worker makes is the one that meets
    // the fault.
    ASSERT_TRUE(outbox.Enqueue(channel_name, {price, "", "", "", code}, UnixMillisecondsNow()));
    auto outcomes = std::make_shared<Outcomes>();
    ForwardWorker worker(outbox, std::make_unique<RecordingChannel>(std::move(inner), outcomes),
                         {milliseconds(5), milliseconds(50)});
    worker.Start();
    ASSERT_TRUE(WaitUntil([&] { return !outcomes->Read().empty(); }));
    standin_->ClearFaults();
    // No payment is pending once the first payment is settled; for an unsure push that happens
    // without a second send, as the later checks show.
    ASSERT_TRUE(WaitUntil([&] { return outbox.Pending(channel_name) == 0; }));
    // Stopped before the final read, so the outcome list can no longer grow.
    worker.Stop();
    const std::vector<Delivery> got = outcomes->Read();
    // The front entry is the faulted first request.
    EXPECT_EQ(got.front(), c.first);
    if (c.webhook) {
      EXPECT_EQ(IdsOf(code), c.arrived);
      // A webhook payment is sent again until delivered; IdsOf above shows that the repeats still
      // leave its id there only once.
      EXPECT_EQ(got.back(), Delivery::kDelivered);
    } else {
      EXPECT_EQ(PushesOf(price), c.arrived);
      // A push that may have been taken is not sent again.
      if (c.first == Delivery::kMaybeTaken) {
        EXPECT_EQ(got.size(), 1u);
        EXPECT_EQ(worker.Status().unsure, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace lanling
