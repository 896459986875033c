// Forwarding as the whole program does it, headless against the stand-in and a gateway receiver on
// a loopback port: payments pushed in order, the receiver gone for a while, two restarts in
// between, a push whose reply was lost; and a wrong key and a skewed clock told on the window's
// forwarding line and in the tray tooltip.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/text/gbk.h"
#include "support/text/text.h"
#include "tests/app/app_fixture.h"
#include "tests/testing/vmq_receiver.h"
#include "tests/testing/webhook_receiver.h"
#include "ui/dialog_windows.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;
using namespace std::chrono_literals;
using testing::WaitUntil;

constexpr std::string_view kKey = "shop-k3y";
constexpr std::string_view kSecret = "hook-s3cret";

void WriteMonitorSettings(const std::string& address, std::string_view key) {
  ASSERT_TRUE(WriteSetting(ForwardSetting::kMonitorOn, "1"));
  ASSERT_TRUE(WriteSetting(ForwardSetting::kMonitorAddress, address));
  ASSERT_TRUE(WriteSetting(ForwardSetting::kMonitorKey, key));
}

void WriteWebhookSettings(const std::string& address) {
  ASSERT_TRUE(WriteSetting(ForwardSetting::kWebhookOn, "1"));
  ASSERT_TRUE(WriteSetting(ForwardSetting::kWebhookAddress, address));
  ASSERT_TRUE(WriteSetting(ForwardSetting::kWebhookSecret, kSecret));
}

// The amount a webhook body carries.
std::string BodyAmount(const std::string& body) {
  const std::string field = "\"amount\":\"";
  const std::size_t begin = body.find(field);
  if (begin == std::string::npos) return {};
  const std::size_t from = begin + field.size();
  return body.substr(from, body.find('"', from) - from);
}

class ForwardingDayTest : public testing::AppTest {
 protected:
  ForwardingDayTest() { testing::AcceptDisclaimerInSettings(); }

  // A new process in the same folder.
  void NewRun() {
    program_ = std::make_unique<testing::HeadlessProgram>(dir_.path(), *standin_, port_);
    program_->Start();
    program_->WaitStarted();
  }

  // Pays `amount` and waits until the program has listed it.
  void Pay(const std::string& amount) {
    standin::PaymentNotice notice;
    notice.amount = amount;
    notice.timestamp = std::to_string(1528771230 + static_cast<int>(paid_.size()));
    standin_->DeliverPayment(notice);
    paid_.push_back(amount);
    const int rows = static_cast<int>(paid_.size());
    ASSERT_TRUE(WaitUntil([&] { return ui().RowCount(mw::kPaymentList) == rows; }));
  }

  [[nodiscard]] std::string Line() { return ui().Text(mw::kForwardLine); }
  [[nodiscard]] bool LineIs(std::string_view utf8) { return Line() == Gbk(utf8); }
  [[nodiscard]] bool LineHas(std::string_view utf8) {
    return Line().find(Gbk(utf8)) != std::string::npos;
  }

  // What the gateway took, over all the lives of the receiver.
  [[nodiscard]] std::vector<std::string> AllTaken() {
    std::vector<std::string> all = taken_before_;
    if (receiver_) {
      const std::vector<std::string> now = receiver_->Taken();
      all.insert(all.end(), now.begin(), now.end());
    }
    return all;
  }
  void ReceiverDown() {
    const std::vector<std::string> now = receiver_->Taken();
    taken_before_.insert(taken_before_.end(), now.begin(), now.end());
    receiver_.reset();
  }
  void ReceiverUp() {
    receiver_ = std::make_unique<testing::VmqReceiver>(std::string(kKey), receiver_port_);
  }

  [[nodiscard]] bool AllArrived() {
    return AllTaken().size() >= paid_.size() && hook_.Ids().size() >= paid_.size();
  }

  int receiver_port_ = testing::FreeLoopbackPort();
  std::unique_ptr<testing::VmqReceiver> receiver_;
  std::vector<std::string> taken_before_;
  std::vector<std::string> paid_;
  testing::WebhookReceiver hook_{std::string(kSecret)};
};

TEST_F(ForwardingDayTest, EveryPaymentReachesTheGatewayOnceInOrder) {
  ReceiverUp();
  WriteMonitorSettings(receiver_->Address(), kKey);
  WriteWebhookSettings(hook_.Url());
  NewRun();
  EXPECT_TRUE(ui().IsVisible(mw::kForwardLine));
  SignIn();
  ASSERT_TRUE(WaitUntil([&] { return receiver_->Heartbeats() > 0; }));
  ASSERT_TRUE(WaitUntil([&] { return LineIs("转发：在线"); })) << GbkToUtf8(Line());
  Pay("12.50");
  Pay("3.00");
  ASSERT_TRUE(WaitUntil([&] { return AllArrived(); }));

  // Both servers are gone: payments wait, and the owner sees how many (two per server).
  ReceiverDown();
  hook_.SetStatus(503);
  Pay("7.20");
  Pay("0.01");
  ASSERT_TRUE(WaitUntil([&] { return LineHas("转发：4 笔待转发"); })) << GbkToUtf8(Line());
  // The tooltip follows the line (written just after it).
  EXPECT_TRUE(WaitUntil([&] { return platform().tray_tooltip().ends_with("\n" + Line()); }));

  // First restart (the session is taken over) while the gateway is still down.
  standin_->DropSession();
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kRestartNoticeWindow); }));
  const CountdownNoticeControls notice = CountdownNoticeControls::For(kRestartNoticeWindow);
  ASSERT_TRUE(WaitUntil([&] { return ui().Interval(notice.timer) == kNoticeTickMs; }));
  for (int tick = 0; tick < 5; ++tick) ASSERT_TRUE(program_->Tick(notice.timer));
  ASSERT_EQ(platform().ending(), "restart 1");
  EXPECT_FALSE(program_->workers.Running(WorkerKind::kForwardMonitor));
  EXPECT_FALSE(program_->workers.Running(WorkerKind::kMonitorHeartbeat));

  // The new run finds the waiting payments before anyone signs in, and sends them once the
  // gateway is back, before the newer one.
  NewRun();
  ASSERT_TRUE(WaitUntil([&] { return LineHas("转发：4 笔待转发"); })) << GbkToUtf8(Line());
  SignIn();
  Pay("45.00");
  ReceiverUp();
  hook_.SetStatus(200);
  ASSERT_TRUE(WaitUntil([&] { return AllArrived(); }));
  ASSERT_TRUE(WaitUntil([&] { return LineIs("转发：在线"); })) << GbkToUtf8(Line());

  // A push the gateway takes and whose reply is lost is never pushed again; the owner is told.
  // The webhook loses its reply too, and is simply sent again: its receiver keeps the id once.
  receiver_->SetLoseReplies(true);
  hook_.SetLoseReplies(true);
  const int hook_takes = hook_.Deliveries();
  Pay("66.60");
  ASSERT_TRUE(WaitUntil([&] { return LineHas("1 笔已发出未获答复"); })) << GbkToUtf8(Line());
  ASSERT_TRUE(WaitUntil([&] { return hook_.Deliveries() >= hook_takes + 2; }));
  receiver_->SetLoseReplies(false);
  hook_.SetLoseReplies(false);

  // Second restart, from the tray menu, with nothing in flight.
  ASSERT_TRUE(ui().Fire(mw::kForceRestartItem, Event::kClick));
  ASSERT_EQ(platform().ending(), "restart 1");
  NewRun();
  SignIn();
  Pay("8.88");
  ASSERT_TRUE(WaitUntil([&] { return AllArrived(); }));
  ASSERT_TRUE(WaitUntil([&] { return LineIs("转发：在线"); })) << GbkToUtf8(Line());

  // Every payment exactly once, in the order paid: the lost reply's push included (the gateway
  // did take it once), and nothing more came.
  std::vector<std::string> expected;
  for (const std::string& amount : paid_) expected.push_back("1:" + amount);
  EXPECT_EQ(AllTaken(), expected);
  // At the webhook every id once, in the order paid, every body signed.
  std::vector<std::string> hooked;
  for (const std::string& body : hook_.Bodies()) hooked.push_back(BodyAmount(body));
  EXPECT_EQ(hooked, paid_);
  EXPECT_EQ(hook_.Ids().size(), paid_.size());
  EXPECT_EQ(hook_.BadSignatures(), 0);
}

struct RefusalCase {
  const char* name;
  std::string_view key_given;
  std::chrono::milliseconds gateway_ahead;
  std::string_view told;  // UTF-8

  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class ForwardingRefusalTest : public ForwardingDayTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ForwardingRefusalTest, IsToldInPlainWords) {
  const RefusalCase& c = GetParam();
  ReceiverUp();
  receiver_->SetClockAhead(c.gateway_ahead);
  WriteMonitorSettings(receiver_->Address(), c.key_given);
  NewRun();
  SignIn();
  ASSERT_TRUE(WaitUntil([&] { return LineHas(c.told); })) << GbkToUtf8(Line());
  EXPECT_TRUE(Line().starts_with(Gbk("转发被拒绝：")));
  EXPECT_EQ(ui().TextColor(mw::kForwardLine), kRed);
  EXPECT_TRUE(
      WaitUntil([&] { return platform().tray_tooltip().find(Gbk(c.told)) != std::string::npos; }));
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, ForwardingRefusalTest,
    ::testing::Values(RefusalCase{"WrongKey", "not-the-key", 0ms, "通讯密钥不对"},
                      RefusalCase{"SkewedClock", kKey, 120s, "本机时间与网站相差超过 50 秒"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ForwardingDayTest, OffByDefaultAndNothingQueued) {
  NewRun();
  SignIn();
  Pay("1.00");
  EXPECT_FALSE(ui().IsVisible(mw::kForwardLine));
  EXPECT_FALSE(program_->workers.Running(WorkerKind::kForwardMonitor));
  EXPECT_FALSE(program_->workers.Running(WorkerKind::kMonitorHeartbeat));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".lanling.outbox"));
}

}  // namespace
}  // namespace lanling
