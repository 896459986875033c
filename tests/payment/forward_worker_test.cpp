/*
 * Runs ForwardWorker against a real ForwardOutbox file, with a ScriptedChannel that answers from a
 * list and a PauseLog that records each backoff pause without sleeping. Each test queues payments
 * on channel "shop", starts a worker, and waits until nothing is pending or the worker has halted.
 * It then stops the worker and compares the amounts the channel was given, and the pauses it asked
 * for, with what was expected. Queue uses each amount as the payment's code as well, so the call
 * list names payments directly.
 */
#include "payment/forward_worker.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <vector>

#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"

namespace lanling {
namespace {

using std::chrono::milliseconds;
using testing::WaitUntil;

// Answers each delivery from a script (then "delivered") and notes which payment it was given.
class ScriptedChannel final : public ForwardChannel {
 public:
  // The script is copied into a deque and used up from the front; once it is empty, every call
  // answers kDelivered with an empty reason.
  ScriptedChannel(bool repeat_safe, std::vector<Delivery> script)
      : repeat_safe_(repeat_safe), script_(script.begin(), script.end()) {}

  [[nodiscard]] std::string_view name() const override { return "shop"; }
  [[nodiscard]] bool RepeatSafe() const override { return repeat_safe_; }
  // Every amount given is recorded, failed attempts included; scripted answers carry the reason
  // "why", which the halt test reads back as the worker's problem.
  DeliveryResult Deliver(const OutboxEntry& entry, std::stop_token) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(entry.notice.amount);
    if (script_.empty()) return {Delivery::kDelivered, {}};
    const Delivery next = script_.front();
    script_.pop_front();
    return {next, "why"};
  }
  [[nodiscard]] std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  const bool repeat_safe_;
  mutable std::mutex mutex_;
  std::deque<Delivery> script_;
  std::vector<std::string> calls_;
};

// The pauses the worker asked for; none is slept.
class PauseLog final {
 public:
  // The callback records each pause in milliseconds and returns at once. It returns false only
  // once a stop has been requested, so backoff never slows the test.
  ForwardWait Wait() {
    return [this](std::stop_token stop, milliseconds pause) {
      std::lock_guard lock(mutex_);
      pauses_.push_back(pause.count());
      return !stop.stop_requested();
    };
  }
  [[nodiscard]] std::vector<long long> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<long long> pauses_;
};

// Pauses start at 10 ms and double up to the 40 ms cap: 10, 20, 40, 40.
constexpr ForwardBackoff kBackoff{milliseconds(10), milliseconds(40)};

class ForwardWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(outbox_.Open(path())); }
  [[nodiscard]] std::filesystem::path path() const { return dir_ / "outbox"; }
  void Queue(std::initializer_list<const char*> amounts) {
    for (const char* amount : amounts) {
      ASSERT_TRUE(outbox_.Enqueue("shop", {amount, "t", "", "", amount}, 1));
    }
  }
  // Runs a worker until the outbox is empty; the channel's calls and the pauses in order.
  void DeliverAll(ScriptedChannel* channel, ForwardStatus* status = nullptr) {
    // The worker owns the channel; calls are read through the raw pointer after Stop but before
    // the worker, and with it the channel, is destroyed at the end of this function.
    ForwardWorker worker(outbox_, std::unique_ptr<ForwardChannel>(channel), kBackoff, {},
                         pauses_.Wait());
    worker.Start();
    EXPECT_TRUE(WaitUntil([&] { return outbox_.Pending("shop") == 0; }));
    worker.Stop();
    calls_ = channel->calls();
    if (status != nullptr) *status = worker.Status();
  }

  testing::TempDir dir_;
  ForwardOutbox outbox_;
  PauseLog pauses_;
  std::vector<std::string> calls_;
};

TEST_F(ForwardWorkerTest, PaymentsGoInOrderAndFailuresBackOffUpToTheCap) {
  Queue({"1", "2", "3"});
  DeliverAll(
      new ScriptedChannel(false, {Delivery::kNotTaken, Delivery::kNotTaken, Delivery::kNotTaken,
                                  Delivery::kNotTaken, Delivery::kDelivered, Delivery::kNotTaken}));
  // Trace: four kNotTaken on "1", then kDelivered; "2" gets the last kNotTaken and then the empty
  // script's kDelivered; "3" is delivered at once. That gives five calls for "1", two for "2" and
  // one for "3".
  EXPECT_EQ(calls_, (std::vector<std::string>{"1", "1", "1", "1", "1", "2", "2", "3"}));
  // Doubling to the cap, and from the start again once a payment went through.
  EXPECT_EQ(pauses_.pauses(), (std::vector<long long>{10, 20, 40, 40, 10}));
}

TEST_F(ForwardWorkerTest, APaymentThatMayHaveBeenTakenGoesAgainOnlyWhereRepeatsAreRecognised) {
  struct Case {
    bool repeat_safe;
    std::vector<std::string> calls;
    std::size_t unsure;
  };
  // Without repeat safety, "1" is sent once, left unsure and not sent again; with it, "1" goes a
  // second time and is delivered, so nothing is unsure.
  const Case cases[] = {
      {false, {"1", "2"}, 1},
      {true, {"1", "1", "2"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeat_safe);
    // Queued afresh each round: the previous round's DeliverAll waited until nothing was pending.
    Queue({"1", "2"});
    ForwardStatus status;
    DeliverAll(new ScriptedChannel(c.repeat_safe, {Delivery::kMaybeTaken}), &status);
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(status.unsure, c.unsure);
  }
}

TEST_F(ForwardWorkerTest, ASendCutOffByACrashCountsAsAReplyLost) {
  for (const bool repeat_safe : {false, true}) {
    SCOPED_TRACE(repeat_safe);
    Queue({"1", "2", "3"});
    // "1" went out before the crash; "2" surely did not reach the receiver.
    const std::uint64_t first = outbox_.Next("shop")->seq;
    ASSERT_TRUE(outbox_.NoteAttempt(first));
    ASSERT_TRUE(outbox_.NoteAttempt(first + 1));
    ASSERT_TRUE(outbox_.NoteNotTaken(first + 1));
    // Reopening reads the file again, as the next run would.
    ASSERT_TRUE(outbox_.Open(path()));  // the next run
    DeliverAll(new ScriptedChannel(repeat_safe, {}));
    // "1" has an open send, so it goes again only where repeats are recognised; "2" had its
    // attempt closed by NoteNotTaken, so it is always sent.
    EXPECT_EQ(calls_, repeat_safe ? (std::vector<std::string>{"1", "2", "3"})
                                  : (std::vector<std::string>{"2", "3"}));
  }
}

TEST_F(ForwardWorkerTest, ARefusalEndsOnePaymentAndAHaltKeepsTheRestForLater) {
  Queue({"1", "2", "3"});
  // "1" is refused and settled as such; "2" halts the worker, which leaves "2" and "3" in the
  // outbox.
  auto* channel = new ScriptedChannel(false, {Delivery::kRefused, Delivery::kHalted});
  {
    ForwardWorker worker(outbox_, std::unique_ptr<ForwardChannel>(channel), kBackoff, {},
                         pauses_.Wait());
    worker.Start();
    // The worker waits here for the halted state, because after a halt payments stay pending and
    // the outbox never empties.
    ASSERT_TRUE(WaitUntil([&] { return worker.Status().state == ForwardStatus::State::kHalted; }));
    const ForwardStatus halted = worker.Status();
    EXPECT_EQ(halted.refused, 1u);
    EXPECT_EQ(halted.waiting, 2u);
    EXPECT_EQ(halted.problem, "why");
    worker.Stop();
    EXPECT_EQ(channel->calls(), (std::vector<std::string>{"1", "2"}));
  }
  // A fresh reader of the file sees what the next run would find.
  ForwardOutbox next_run;
  ASSERT_TRUE(next_run.Open(path()));
  const auto waiting = next_run.Next("shop");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->notice.amount, "2");
  EXPECT_FALSE(waiting->attempt_open);  // the server said no: it may be sent again
  EXPECT_EQ(next_run.Pending("shop"), 2u);
}

}  // namespace
}  // namespace lanling
