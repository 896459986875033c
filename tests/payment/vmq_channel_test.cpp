#include "payment/vmq_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "payment/time_helpers.h"
#include "support/text/gbk.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/vmq_receiver.h"
#include "tests/testing/wait_until.h"

namespace lanling {
namespace {

using std::chrono::milliseconds;
using testing::VmqReceiver;
using testing::WaitUntil;

constexpr ForwardBackoff kBackoff{milliseconds(5), milliseconds(50)};

class VmqChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(outbox_.Open(dir_ / "outbox")); }

  void Queue(std::initializer_list<const char*> amounts) {
    for (const char* amount : amounts) {
      ASSERT_TRUE(
          outbox_.Enqueue(kVmqChannel, {amount, "t", "", "", amount}, UnixMillisecondsNow()));
    }
  }
  std::unique_ptr<ForwardWorker> Worker(VmqServer server, MillisecondsClock clock = {}) {
    auto worker = std::make_unique<ForwardWorker>(
        outbox_, std::make_unique<VmqChannel>(std::move(server), std::move(clock)), kBackoff);
    worker->Start();
    return worker;
  }

  testing::TempDir dir_;
  ForwardOutbox outbox_;
  VmqReceiver receiver_{"k3y"};
};

TEST_F(VmqChannelTest, PaymentsQueuedThroughAnOutageAndRestartsArriveOnceInOrder) {
  Queue({"1.00", "2.50"});
  {
    // The server is down: nothing reaches it, and the worker keeps trying.
    const std::string down = "http://127.0.0.1:" + std::to_string(testing::RefusingPort());
    auto worker = Worker({down, "k3y"});
    ASSERT_TRUE(
        WaitUntil([&] { return worker->Status().state == ForwardStatus::State::kRetrying; }));
  }
  Queue({"3.00"});
  ASSERT_TRUE(outbox_.Open(dir_ / "outbox"));  // the next run
  {
    auto worker = Worker({receiver_.Address(), "k3y"});
    ASSERT_TRUE(WaitUntil([&] { return outbox_.Pending(kVmqChannel) == 0; }));
  }
  EXPECT_EQ(receiver_.Taken(), (std::vector<std::string>{"1:1.00", "1:2.50", "1:3.00"}));
}

TEST_F(VmqChannelTest, APushWhoseReplyWasLostIsNeverSentAgain) {
  receiver_.SetLoseReplies(true);
  Queue({"1.00", "2.00"});
  auto worker = Worker({receiver_.Address(), "k3y"});
  ASSERT_TRUE(WaitUntil([&] { return outbox_.Pending(kVmqChannel) == 0; }));
  worker->Stop();
  EXPECT_EQ(receiver_.Taken(), (std::vector<std::string>{"1:1.00", "1:2.00"}));
  EXPECT_EQ(receiver_.Requests(), 2u);
  EXPECT_EQ(worker->Status().unsure, 2u);
  EXPECT_NE(worker->Status().problem.find("2.00"), std::string::npos);
}

// A push that could not go out while the customer's order was open is not sent at all: the
// amount may belong to a newer order by then.
TEST_F(VmqChannelTest, APaymentOlderThanTheGatewaysOrdersIsNotPushed) {
  const std::int64_t now = UnixMillisecondsNow();
  ASSERT_TRUE(outbox_.Enqueue(kVmqChannel, {"4.00", "t", "", "", "a"}, now - 6 * 60'000));
  ASSERT_TRUE(outbox_.Enqueue(kVmqChannel, {"5.00", "t", "", "", "b"}, now - 4 * 60'000));
  auto worker = Worker({receiver_.Address(), "k3y"});
  ASSERT_TRUE(WaitUntil([&] { return outbox_.Pending(kVmqChannel) == 0; }));
  worker->Stop();
  EXPECT_EQ(receiver_.Taken(), (std::vector<std::string>{"1:5.00"}));
  EXPECT_EQ(worker->Status().refused, 1u);
}

TEST_F(VmqChannelTest, AWrongKeyAndASkewedClockAreToldInPlainWords) {
  struct Case {
    const char* name;
    std::string key;
    std::int64_t clock_behind_ms;
    ForwardStatus::State state;
    std::string problem;
  };
  const Case cases[] = {
      {"wrong key", "other", 0, ForwardStatus::State::kHalted,
       "网站说通讯密钥不对，转发已停止：请核对设置里的通讯密钥"_gbk},
      {"clock 2 min behind", "k3y", 120'000, ForwardStatus::State::kRetrying,
       "本机时间与网站相差超过 50 秒，网站不收：请校准电脑时间"_gbk},
  };
  Queue({"1.00"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto skewed = [behind = c.clock_behind_ms] {
      return std::chrono::duration_cast<milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count() -
             behind;
    };
    auto worker = Worker({receiver_.Address(), c.key}, skewed);
    ASSERT_TRUE(WaitUntil([&] {
      const ForwardStatus status = worker->Status();
      return status.state == c.state && status.problem == c.problem;
    }));
    worker->Stop();
    EXPECT_TRUE(receiver_.Taken().empty());
    EXPECT_EQ(outbox_.Pending(kVmqChannel), 1u);
  }
}

}  // namespace
}  // namespace lanling
