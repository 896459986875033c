// Every way out: the countdown notices, the confirmation window, the close and re-login buttons,
// the tray's force restart and force close, the system close; and the payment in progress that
// each of them lets finish.
#include "app/exit_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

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

  // The next `count` requests of `endpoint` are answered only after `delay`.
  void Slow(standin::Endpoint endpoint, std::chrono::milliseconds delay, int count = 1) {
    standin::Fault slow;
    slow.kind = standin::FaultKind::kSlow;
    slow.delay = delay;
    slow.count = count;
    standin_->FailNext(endpoint, slow);
  }

  // Sign-out requests the stand-in has received.
  [[nodiscard]] int SignOuts() const {
    int count = 0;
    for (const standin::RecordedRequest& request : standin_->Requests()) {
      count += request.path.ends_with("webwxlogout");
    }
    return count;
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
    const char* countdown_at_end;  // the notice's countdown label as the program leaves
  };
  const Case cases[] = {
      {kNoticeWindow, 0, false, "exit", "0", ""},
      {kNoticeWindow, 1, false, "restart 1", "1", "0s后自动关闭"},
      {kNoticeWindow, 0, true, "exit", "0", ""},
      {kRestartNoticeWindow, 0, false, "restart 1", "1", "0s后自动关闭"},
      {kRestartNoticeWindow, 0, true, "restart 1", "1", ""},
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
    std::string countdown_at_end = "none";
    platform().set_on_end([&] { countdown_at_end = ui().Text(n.countdown); });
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
    EXPECT_EQ(countdown_at_end, Gbk(c.countdown_at_end));
    EXPECT_EQ(ReadSetting(Setting::kRestart, ""), c.restart_key);
    EXPECT_EQ(ReadSetting(Setting::kWindowMessage, "x"), "");
    EXPECT_FALSE(ui().IsOpen(c.window));
    ResetProcessFlags();
  }
}

TEST_F(ExitControlTest, AnExitLetsThePaymentInProgressFinish) {
  program_->Start();
  SignIn();
  Slow(standin::Endpoint::kSpeechSynthesis, std::chrono::milliseconds(1500));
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

// The server will not send a fetched reply again: an exit whose patience runs out while the first
// payment is being announced still lists and records the rest of the reply.
TEST_F(ExitControlTest, AnExitListsAndRecordsEveryPaymentOfAFetchedReply) {
  program_->Start();
  SignIn();
  app().pacing.payment_patience = std::chrono::milliseconds(100);
  Slow(standin::Endpoint::kSpeechSynthesis, std::chrono::minutes(10), 3);
  const char* const amounts[] = {"1.01", "2.02", "3.03"};
  std::vector<standin::Message> reply;
  for (int i = 0; i < 3; ++i) {
    standin::PaymentNotice notice;
    notice.amount = amounts[i];
    notice.timestamp = std::to_string(1528771230 + i);
    reply.push_back(standin::PaymentMessage(notice));
  }
  standin_->Deliver(reply);
  ASSERT_TRUE(standin_->WaitForRequest(standin::PathIs("/text2audio"), std::chrono::seconds(20)));
  ASSERT_TRUE(ui().Fire(mw::kForceCloseItem, Event::kClick));

  EXPECT_EQ(platform().ending(), "exit");
  EXPECT_FALSE(program_->workers.Running(WorkerKind::kSync));
  ASSERT_EQ(ui().RowCount(mw::kPaymentList), 3);
  std::ifstream record(dir_ / "微信收款记录.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(record, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  // The payments after the close asked for no voice.
  int syntheses = 0;
  for (const standin::RecordedRequest& request : standin_->Requests()) {
    syntheses += request.path == "/text2audio";
  }
  EXPECT_EQ(syntheses, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(ui().Cell(mw::kPaymentList, i, mw::kAmountColumn).ends_with(amounts[i])) << i;
    EXPECT_NE(lines[static_cast<std::size_t>(i)].find(amounts[i]), std::string::npos) << i;
  }
}

// 关闭 while the web host holds the sign-out: the interface thread (here the one that clicks, with
// a pump standing in for the shell's event loop) keeps serving events while the sign-out waits,
// and the program ends without waiting for the host.
TEST_F(ExitControlTest, AStalledSignOutHoldsNeitherTheWindowNorTheEnd) {
  program_->Start();
  SignIn();
  Slow(standin::Endpoint::kLogout, std::chrono::minutes(10));
  std::atomic<int> served_while_signing_out{0};
  firing_ = std::jthread([&] {
    bool ok_clicked = false;
    ui().SetEventPump(std::this_thread::get_id(), [&](const std::function<bool()>& finished) {
      while (!finished()) {
        if (!ok_clicked && ui().IsCreated(kConfirmWindow)) {
          ok_clicked = true;
          (void)ui().Fire(cw::kOkButton, Event::kClick);
        }
        const bool signing_out = SignOuts() == 1 && platform().ending().empty();
        if (signing_out && ui().Fire(mw::kOnlineTimer, Event::kTick)) ++served_while_signing_out;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    (void)ui().Fire(mw::kCloseButton, Event::kClick);
  });
  // Far below the minute the host would be given without the sign-out's own limit.
  EXPECT_TRUE(WaitUntil([&] { return platform().ending() == "exit"; }));
  EXPECT_GT(served_while_signing_out.load(), 0);
  EXPECT_EQ(SignOuts(), 1);
  ui().Close(kConfirmWindow);
  firing_.join();
  ui().SetEventPump({}, nullptr);
}

// After a network loss the watch signs out before its notice, and neither the notice's end nor
// the restart once the network is back signs out again.
TEST_F(ExitControlTest, TheSignOutGoesOncePerRun) {
  for (const bool restarts : {false, true}) {
    SCOPED_TRACE(restarts);
    program_ = std::make_unique<testing::HeadlessProgram>(dir_.path(), *standin_, port_);
    (void)WriteSetting(Setting::kNetworkRestart, restarts ? "1" : "0");
    standin_->ClearRequests();
    program_->Start();
    SignIn();
    standin::Fault refused;
    refused.kind = standin::FaultKind::kRefused;
    standin_->FailNext(standin::Endpoint::kProbePage, refused);
    ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kNoticeWindow); }));
    EXPECT_EQ(SignOuts(), 1);
    standin_->ClearFaults();
    for (int tick = 0; tick < 5; ++tick) {
      ASSERT_TRUE(program_->Tick(notice_window::kControls.timer));
    }
    if (restarts) {
      ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kRestartNoticeWindow); }));
      for (int tick = 0; tick < 5; ++tick) {
        ASSERT_TRUE(program_->Tick(restart_notice_window::kControls.timer));
      }
    }
    EXPECT_EQ(platform().ending(), restarts ? "restart 1" : "exit");
    EXPECT_EQ(SignOuts(), 1);
    ResetProcessFlags();
  }
}

// A drop while the re-login question is open waits for the answer; a cancel raises its notice
// instead of leaving a dead session on screen.
TEST_F(ExitControlTest, ADropDuringTheReloginQuestionIsRaisedAfterACancel) {
  program_->Start();
  SignIn();
  FireAsync(mw::kReloginButton);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kConfirmWindow); }));
  standin_->DropSession();
  ASSERT_TRUE(WaitUntil([&] { return !program_->workers.Running(WorkerKind::kSync); }));
  EXPECT_FALSE(ui().IsOpen(kRestartNoticeWindow));
  EXPECT_EQ(ui().Text(mw::kTitle), mw::TitleText(mw::TitleState::kRestarting));

  ASSERT_TRUE(ui().Fire(cw::kCancelButton, Event::kClick));
  firing_.join();
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kRestartNoticeWindow); }));
  EXPECT_EQ(ui().Text(mw::kTitle), mw::TitleText(mw::TitleState::kDropped));
  EXPECT_EQ(SessionOnline.load(), 0);
  ASSERT_TRUE(ui().Fire(restart_notice_window::kControls.confirm_button, Event::kClick));
  EXPECT_EQ(platform().ending(), "restart 1");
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
      {kNoticeWindow, "exit"},     {kRestartNoticeWindow, "restart 1"},
      {kDisclaimerWindow, "exit"}, {kConfirmWindow, ""},
      {kFeedbackWindow, ""},       {kUpdateWindow, ""},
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
