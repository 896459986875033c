// Every way out: the countdown notices, the confirmation window, the close and re-login buttons,
// the tray's force restart and force close, the system close; and the payment in progress that
// each of them lets finish.
#include "app/exit_control.h"

#include <gtest/gtest.h>

#include "session/drop_handling.h"
#include "support/runtime/payment_gate.h"
#include "support/text/gbk.h"
#include "tests/app/app_fixture.h"
#include "ui/dialog_windows.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;
namespace cw = confirm_window;
using testing::WaitUntil;

class ExitControlTest : public testing::AppTest {
 protected:
  ExitControlTest() {
    testing::AcceptDisclaimerInSettings();
    program_->Start(false);
    program_->WaitStarted();
  }

  // Fires on a thread of its own: the handler may open a modal window and wait in it.
  void FireAsync(ControlId id, Event event = Event::kClick) {
    firing_ = std::jthread([this, id, event] { (void)ui().Fire(id, event); });
  }

  std::jthread firing_;
};

TEST_F(ExitControlTest, ButtonsMenuAndSystemClose) {
  struct Case {
    const char* name;
    ControlId control;
    Event event;
    bool signed_in;
    const char* ending;
    const char* restart_key;  // "-" unchanged
    const char* status;
  };
  const Case cases[] = {
      {"close", mw::kCloseButton, Event::kClick, false, "exit", "-", "正在关闭程序"},
      {"re-login", mw::kReloginButton, Event::kClick, false, "restart 1", "1",
       "系统正在尝试重新启动"},
      {"force restart", mw::kForceRestartItem, Event::kClick, true, "restart 1", "1",
       "系统正在执行强制重启"},
      {"force close", mw::kForceCloseItem, Event::kClick, true, "exit", "-",
       "系统正在执行强制关闭"},
      {"system close", {kMainWindow, ""}, Event::kCloseQuery, true, "exit", "-", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program_ = std::make_unique<testing::HeadlessProgram>(dir_.path(), *standin_, port_);
    program_->Start(false);
    program_->WaitStarted();
    platform().AddTrayIcon("x");
    SessionOnline = c.signed_in ? 1 : 0;
    NotSignedIn = c.signed_in ? 0 : 1;
    (void)WriteSetting(Setting::kRestart, "7");
    ASSERT_TRUE(ui().Fire(c.control, c.event));
    EXPECT_EQ(platform().ending(), c.ending);
    EXPECT_EQ(platform().endings(), 1);
    EXPECT_FALSE(platform().tray_shown());
    EXPECT_EQ(ReadSetting(Setting::kRestart, ""),
              std::string(c.restart_key) == "-" ? "7" : c.restart_key);
    if (c.status != nullptr) {
      EXPECT_EQ(ui().Text(mw::kStatusLine), Gbk(c.status));
    }
    EXPECT_TRUE(SyncPaymentGate().closed());
    ResetProcessFlags();
  }
}

TEST_F(ExitControlTest, ConfirmationCancelKeepsTheProgramAndOkCloses) {
  platform().AddTrayIcon("x");
  SessionOnline = 1;
  NotSignedIn = 0;
  FireAsync(mw::kCloseButton);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kConfirmWindow); }));
  EXPECT_EQ(ui().Text(cw::kQuestion), "用户已经挂载在线；是否继续关闭程序系统？"_gbk);
  EXPECT_EQ(CloseRequested.load(), 1);
  ASSERT_TRUE(ui().Fire(cw::kCancelButton, Event::kClick));
  firing_.join();
  EXPECT_FALSE(ui().IsOpen(kConfirmWindow));
  EXPECT_EQ(platform().ending(), "");
  EXPECT_EQ(CloseRequested.load(), 0);
  EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "0");
  EXPECT_EQ(ReadSetting(Setting::kWindowMessage, "x"), "");

  // Re-login while signed in, cancelled: no restart is under way any more.
  FireAsync(mw::kReloginButton);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kConfirmWindow); }));
  EXPECT_EQ(ui().Text(cw::kQuestion), "请确认是否重新登录？"_gbk);
  EXPECT_EQ(RestartInProgress.load(), 1);
  EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "1");
  ASSERT_TRUE(ui().Fire(cw::kCloseButton, Event::kClick));
  firing_.join();
  EXPECT_EQ(RestartInProgress.load(), 0);
  EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "0");

  // Re-login confirmed: restart after a second.
  FireAsync(mw::kReloginButton);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kConfirmWindow); }));
  ASSERT_TRUE(ui().Fire(cw::kOkButton, Event::kClick));
  EXPECT_FALSE(ui().IsOpen(kConfirmWindow));
  EXPECT_EQ(ui().Text(mw::kTitle), mw::TitleText(mw::TitleState::kRestarting));
  EXPECT_EQ(platform().ending(), "restart 1");
  EXPECT_EQ(ui().Picture(mw::kQrBadge), DropBadgeImage());
  firing_.join();
}

TEST_F(ExitControlTest, ConfirmedCloseWhileOnline) {
  SessionOnline = 1;
  FireAsync(mw::kCloseButton);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kConfirmWindow); }));
  ASSERT_TRUE(ui().Fire(cw::kOkButton, Event::kClick));
  EXPECT_EQ(platform().ending(), "exit");
  EXPECT_EQ(ui().Text(mw::kTitle), mw::TitleText(mw::TitleState::kClosing));
  EXPECT_EQ(ui().Text(mw::kStatusLine), "系统正在尝试关闭程序"_gbk);
  EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "0");
  ui().Close(kConfirmWindow);
  firing_.join();
}

TEST_F(ExitControlTest, CountdownNotices) {
  struct Case {
    std::string_view window;
    int restart_after_notice;
    bool by_button;
    const char* ending;
    const char* restart_key;
  };
  const Case cases[] = {
      {kNoticeWindow, 0, false, "exit", "0"},
      {kNoticeWindow, 1, false, "restart 1", "1"},
      {kNoticeWindow, 0, true, "exit", "0"},
      {kRestartNoticeWindow, 0, false, "restart 1", "1"},
      {kRestartNoticeWindow, 0, true, "restart 1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + (c.by_button ? " button" : " countdown"));
    program_ = std::make_unique<testing::HeadlessProgram>(dir_.path(), *standin_, port_);
    program_->Start(false);
    program_->WaitStarted();
    RestartAfterNotice = c.restart_after_notice;
    (void)WriteSetting(Setting::kWelcomeVoice, "1");
    (void)WriteSetting(Setting::kWindowMessage, "消息"_gbk);
    ui().SetInterval(mw::kOnlineTimer, mw::kOnlineTickMs);
    const CountdownNoticeControls n = CountdownNoticeControls::For(c.window);
    firing_ = std::jthread([&] { (void)ui().Open(c.window, OpenMode::kModal); });
    // The notice's timer starts before the restart notice stops the online timer: wait for
    // the whole creation.
    ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(c.window); }));
    EXPECT_EQ(ui().Interval(n.timer), kNoticeTickMs);
    EXPECT_EQ(ui().Text(n.message), "消息"_gbk);
    EXPECT_EQ(ui().Text(n.countdown), "5s后自动关闭"_gbk);
    EXPECT_EQ(standin_->SpokenTexts().back(), "消息");
    EXPECT_EQ(ui().Interval(mw::kOnlineTimer) == 0, c.window == kRestartNoticeWindow);
    if (c.by_button) {
      ASSERT_TRUE(ui().Fire(n.confirm_button, Event::kClick));
    } else {
      for (int left = 4; left >= 1; --left) {
        ASSERT_TRUE(program_->Tick(n.timer));
        EXPECT_EQ(ui().Text(n.countdown), std::to_string(left) + "s后自动关闭"_gbk);
        EXPECT_EQ(platform().ending(), "");
      }
      ASSERT_TRUE(program_->Tick(n.timer));
    }
    firing_.join();
    EXPECT_EQ(platform().ending(), c.ending);
    EXPECT_EQ(ReadSetting(Setting::kRestart, ""), c.restart_key);
    EXPECT_EQ(ReadSetting(Setting::kWindowMessage, "x"), "");
    EXPECT_FALSE(ui().IsOpen(c.window));
    ResetProcessFlags();
  }
}

TEST_F(ExitControlTest, AnExitLetsThePaymentInProgressFinish) {
  program_->Start();
  SignIn();
  standin::Fault slow;
  slow.kind = standin::FaultKind::kSlow;
  slow.delay = std::chrono::milliseconds(1500);
  standin_->FailNext(standin::Endpoint::kSpeechSynthesis, slow);
  standin::PaymentNotice notice;
  notice.amount = "8.80";
  notice.timestamp = "1528771230";
  standin_->DeliverPayment(notice);
  // The announcement is on its way when the owner closes the program.
  ASSERT_TRUE(standin_->WaitForRequest(standin::PathIs("/text2audio"), std::chrono::seconds(20)));
  ASSERT_TRUE(ui().Fire(mw::kForceCloseItem, Event::kClick));
  EXPECT_EQ(platform().ending(), "exit");
  EXPECT_EQ(ui().RowCount(mw::kPaymentList), 1);
  ASSERT_EQ(program_->player.played().size(), 1u);
  EXPECT_FALSE(program_->player.played()[0].bytes.empty());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "微信收款记录.txt"));
  EXPECT_FALSE(program_->workers.Running(WorkerKind::kSync));
}

// Esc and the system's close reach a dialog as a close request: each ends its own way, never by
// merely vanishing (a vanished countdown notice would leave a dead session on screen for good).
TEST_F(ExitControlTest, EscOrSystemCloseEndsEachDialogItsOwnWay) {
  struct Case {
    std::string_view window;
    const char* ending;  // empty: the program goes on
  };
  const Case cases[] = {
      {kNoticeWindow, "exit"},  {kRestartNoticeWindow, "restart 1"},
      {kDisclaimerWindow, "exit"}, {kConfirmWindow, ""},
      {kFeedbackWindow, ""},     {kUpdateWindow, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    program_ = std::make_unique<testing::HeadlessProgram>(dir_.path(), *standin_, port_);
    program_->Start(false);
    program_->WaitStarted();
    ui().SetEnabled(mw::kFeedbackButton, false);  // as while the feedback window is open
    ui().Hide(mw::kUpdateButton);                 // as while the update window is open
    ASSERT_TRUE(ui().Open(c.window, OpenMode::kModeless));
    ASSERT_TRUE(ui().Fire({c.window, ""}, Event::kCloseQuery));
    EXPECT_EQ(platform().ending(), c.ending);
    if (std::string_view(c.ending).empty()) {
      EXPECT_FALSE(ui().IsOpen(c.window));
    }
    if (c.window == kFeedbackWindow) {
      EXPECT_TRUE(ui().IsEnabled(mw::kFeedbackButton));
    }
    if (c.window == kUpdateWindow) {
      EXPECT_TRUE(ui().IsVisible(mw::kUpdateButton));
    }
    ResetProcessFlags();
  }
}

}  // namespace
}  // namespace lanling
