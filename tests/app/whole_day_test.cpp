// A day at the counter, headless against the stand-in: first start and disclaimer, a scan,
// payments, the network lost and back and the restart, payments, the session dropped and the
// restart, a scan again, payments, the close. Every payment of the day ends up listed, announced
// and recorded.
#include <gtest/gtest.h>

#include <set>

#include "support/text/gbk.h"
#include "tests/app/app_fixture.h"
#include "ui/dialog_windows.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;
using testing::ReadFileBytes;
using testing::WaitUntil;

class WholeDayTest : public testing::AppTest {
 protected:
  // A new process: nothing but sz.ini and the record files survives.
  void NewRun(bool activate = true) {
    program_ = std::make_unique<testing::HeadlessProgram>(dir_.path(), *standin_, port_);
    program_->Start(activate);
  }

  // Pays `amount` and waits until it is listed (the day's list goes on across runs) and
  // recorded.
  void Pay(const std::string& amount) {
    standin::PaymentNotice notice;
    notice.amount = amount;
    notice.timestamp = std::to_string(1528771230 + static_cast<int>(paid_.size()));
    standin_->DeliverPayment(notice);
    paid_.push_back(amount);
    const int rows = static_cast<int>(paid_.size());
    ASSERT_TRUE(WaitUntil([&] { return ui().RowCount(mw::kPaymentList) == rows; }));
    ASSERT_TRUE(WaitUntil([&] {
      return ReadFileBytes(dir_ / "微信收款记录.txt").find(Gbk("￥：") + amount) !=
             std::string::npos;
    }));
  }

  void CountDown(std::string_view window) {
    const CountdownNoticeControls n = CountdownNoticeControls::For(window);
    ASSERT_TRUE(WaitUntil([&] { return ui().Interval(n.timer) == kNoticeTickMs; }));
    for (int tick = 0; tick < 5; ++tick) ASSERT_TRUE(program_->Tick(n.timer));
  }

  std::vector<std::string> paid_;
};

TEST_F(WholeDayTest, NoPaymentIsLost) {
  // Morning: a fresh installation asks for the disclaimer; accepting restarts the program.
  (void)WriteSetting(Setting::kWelcomeVoice, "0");
  NewRun(false);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kDisclaimerWindow); }));
  ASSERT_TRUE(ui().Fire(disclaimer_window::kAgreeBox, Event::kClick));
  ASSERT_TRUE(ui().Fire(disclaimer_window::kStartButton, Event::kClick));
  EXPECT_EQ(platform().ending(), "restart 1");
  ui().Close(kDisclaimerWindow);

  // The restarted program: no disclaimer, a code, a scan, payments.
  NewRun();
  SignIn();
  EXPECT_EQ(SessionOnline.load(), 1);
  EXPECT_FALSE(ui().IsOpen(kDisclaimerWindow));
  Pay("12.50");
  Pay("3.00");
  for (int tick = 0; tick < 60; ++tick) ASSERT_TRUE(program_->Tick(mw::kOnlineTimer));
  EXPECT_EQ(ui().Text(mw::kOnlineTime), "在线时长：1分钟"_gbk);

  // The network goes: the notice, a wait, and a restart once the network is back.
  standin_->SetOffline(true);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kNoticeWindow); }));
  CountDown(kNoticeWindow);
  EXPECT_EQ(platform().ending(), "");
  standin_->SetOffline(false);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kRestartNoticeWindow); }));
  CountDown(kRestartNoticeWindow);
  EXPECT_EQ(platform().ending(), "restart 1");
  EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "1");

  // The restarted program lists the morning's payments again at once. Later the session is
  // taken over and the program restarts again.
  NewRun();
  program_->WaitStarted();
  EXPECT_EQ(ui().RowCount(mw::kPaymentList), 2);
  EXPECT_EQ(ui().Text(mw::kPaymentCount), "共计收款订单：2 笔 "_gbk);
  SignIn();
  EXPECT_EQ(SessionOnline.load(), 1);
  Pay("100.00");
  standin_->DropSession();
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kRestartNoticeWindow); }));
  CountDown(kRestartNoticeWindow);
  EXPECT_EQ(platform().ending(), "restart 1");
  EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "1");

  // After the restart the welcome says so; a scan again, payments, and the close at night.
  (void)WriteSetting(Setting::kWelcomeVoice, "1");
  NewRun();
  ASSERT_TRUE(WaitUntil([&] {
    const auto spoken = standin_->SpokenTexts();
    return std::find(spoken.begin(), spoken.end(), "系统重启成功，请扫描登录微信") != spoken.end();
  }));
  EXPECT_TRUE(WaitUntil([&] { return ReadSetting(Setting::kRestart, "") == "0"; }));
  SignIn();
  EXPECT_EQ(SessionOnline.load(), 1);
  Pay("0.01");
  Pay("8888.88");
  std::jthread closer([&] { (void)ui().Fire(mw::kCloseButton, Event::kClick); });
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kConfirmWindow); }));
  ASSERT_TRUE(ui().Fire(confirm_window::kOkButton, Event::kClick));
  EXPECT_EQ(platform().ending(), "exit");
  ui().Close(kConfirmWindow);
  closer.join();

  // The day's record: every payment once, all in the day's file.
  const std::string records = ReadFileBytes(dir_ / "微信收款记录.txt");
  for (const std::string& amount : paid_) {
    SCOPED_TRACE(amount);
    const std::string line = Gbk("￥：") + amount + "  ";
    const std::size_t at = records.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(records.find(line, at + 1), std::string::npos);
  }
  std::multiset<std::string> spoken;
  for (const std::string& text : standin_->SpokenTexts()) {
    if (text.rfind("微信收款到账", 0) == 0) spoken.insert(text);
  }
  EXPECT_EQ(spoken.size(), paid_.size());
}

}  // namespace
}  // namespace lanling
