// Network watch: the probe on the wire, the start-up worker waiting for the network, the loss of
// the network while signed in, and the online time.
#include "app/network_watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/text/gbk.h"
#include "tests/app/app_fixture.h"
#include "ui/dialog_windows.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;
using testing::WaitUntil;

std::string WaitingLine() { return "网络已断开，正在等待网络恢复…"_gbk; }

class NetworkWatchTest : public testing::AppTest {
 protected:
  int Probes() {
    int count = 0;
    for (const auto& r : standin_->Requests()) count += r.role == standin::HostRole::kProbePage;
    return count;
  }
};

TEST(OnlineTimeTest, TextAfterTicks) {
  struct Case {
    int ticks;
    const char* text;
  };
  const Case cases[] = {
      {1, "在线时长：0分钟"},    {59, "在线时长：0分钟"},
      {60, "在线时长：1分钟"},   {90, "在线时长：1分钟"},
      {3600, "在线时长：1小时"}, {3720, "在线时长：1小时2分钟"},
      {86400, "在线时长：1天"},  {90061, "在线时长：1天1小时1分钟"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    OnlineTime time;
    for (int i = 0; i < c.ticks; ++i) time = NextOnlineTime(time);
    EXPECT_EQ(OnlineTimeText(time), Gbk(c.text));
  }
}

TEST_F(NetworkWatchTest, ProbeAsksPastCachesAsTest) {
  ASSERT_TRUE(ConnectivityProbe(app().installation.probe_url, std::chrono::seconds(5)));
  const auto request = standin_->WaitForRequest(
      [](const standin::RecordedRequest& r) { return r.role == standin::HostRole::kProbePage; },
      std::chrono::seconds(5));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->Header("User-Agent"), "test");
  EXPECT_EQ(request->Header("Cache-Control"), "no-cache");
  EXPECT_EQ(request->Header("Pragma"), "no-cache");
  standin_->SetOffline(true);
  EXPECT_FALSE(ConnectivityProbe(app().installation.probe_url, std::chrono::seconds(5)));
}

TEST_F(NetworkWatchTest, StartWaitsForTheNetwork) {
  testing::AcceptDisclaimerInSettings();
  standin_->SetOffline(true);
  std::vector<std::string> statuses;
  std::mutex mutex;
  ui().AddListener([&](const ChangeNotice& notice) {
    if (notice.control != "标签1" || notice.window != kMainWindow) return;
    std::lock_guard lock(mutex);
    statuses.push_back(ui().Text(mw::kStatusLine));
  });
  program_->Start();
  // The worker sets the title before the network line: judge both once the status line turns.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return std::count(statuses.begin(), statuses.end(), "实时检测网络连接中...."_gbk) >= 2;
  }));
  EXPECT_EQ(ui().Text(mw::kTitle), mw::TitleText(mw::TitleState::kNetworkDown));
  EXPECT_EQ(ui().Text(mw::kNetworkState), "联网：未连接"_gbk);
  EXPECT_EQ(ui().TextColor(mw::kNetworkState), 0xFF5080u);
  EXPECT_FALSE(program_->workers.Running(WorkerKind::kLoginPoll));
  EXPECT_FALSE(ui().IsVisible(mw::kQrPicture));
  standin_->SetOffline(false);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsVisible(mw::kQrPicture); }));
  EXPECT_EQ(ui().Text(mw::kStatusLine), "请扫描登录微信"_gbk);
  EXPECT_EQ(ui().TextColor(mw::kStatusLine), kGreen);
  EXPECT_EQ(ui().Text(mw::kNetworkState), "联网：已连接"_gbk);
  EXPECT_TRUE(program_->workers.Running(WorkerKind::kLoginPoll));
  EXPECT_TRUE(program_->workers.Running(WorkerKind::kNetworkWatch));
}

TEST_F(NetworkWatchTest, OneLostAnswerIsNoLostNetwork) {
  testing::AcceptDisclaimerInSettings();
  program_->Start();
  ASSERT_TRUE(WaitUntil([&] { return program_->workers.Running(WorkerKind::kNetworkWatch); }));
  standin::Fault lost;
  lost.kind = standin::FaultKind::kClose;
  standin_->FailNext(standin::Endpoint::kProbePage, lost);
  // Wait for the fault to be used up and for a later probe after it.
  standin_->ClearRequests();
  ASSERT_TRUE(WaitUntil([&] {
    int probes = 0;
    for (const auto& r : standin_->Requests()) probes += r.role == standin::HostRole::kProbePage;
    return probes >= 3;
  }));
  EXPECT_FALSE(ui().IsOpen(kNoticeWindow));
  EXPECT_EQ(ui().Text(mw::kNetworkState), "联网：已连接"_gbk);
}

TEST_F(NetworkWatchTest, LossWhileSignedInEndsWithTheNoticeWhenNotToRestart) {
  testing::AcceptDisclaimerInSettings();
  (void)WriteSetting(Setting::kNetworkRestart, "0");
  program_->Start();
  SignIn();
  ASSERT_TRUE(WaitUntil([&] { return !program_->workers.Running(WorkerKind::kStartup); }));
  (void)program_->Tick(mw::kOnlineTimer);
  EXPECT_EQ(ui().Text(mw::kOnlineTime), "在线时长：0分钟"_gbk);

  standin_->SetOffline(true);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kNoticeWindow); }));
  EXPECT_FALSE(program_->workers.Running(WorkerKind::kSync));
  EXPECT_EQ(ui().Text(mw::kTitle), mw::TitleText(mw::TitleState::kNetworkDown));
  EXPECT_EQ(ui().Text(mw::kStatusLine), "提示：网络错误"_gbk);
  EXPECT_EQ(ui().TextColor(mw::kStatusLine), kRed);
  EXPECT_EQ(ui().Text(mw::kNetworkState), "联网：未连接"_gbk);
  EXPECT_EQ(ui().Text(mw::kNoticeLine), "未获取到版本更新！"_gbk);
  EXPECT_EQ(ui().Text(mw::kOnlineTime), "");
  EXPECT_EQ(ui().Interval(mw::kOnlineTimer), 0);
  EXPECT_EQ(ui().Text(notice_window::kControls.message),
            "当前没有检测到网络连接，请检查网络后再启动程序！"_gbk);
  for (int tick = 0; tick < 5; ++tick) ASSERT_TRUE(program_->Tick(notice_window::kControls.timer));
  EXPECT_EQ(platform().ending(), "exit");
  EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "0");
}

TEST_F(NetworkWatchTest, LossWhileSignedInWaitsAndRestartsOnceTheNetworkIsBack) {
  testing::AcceptDisclaimerInSettings();
  program_->Start();
  SignIn();
  ASSERT_TRUE(WaitUntil([&] { return !program_->workers.Running(WorkerKind::kStartup); }));
  ASSERT_TRUE(platform().tray_shown());

  standin_->SetOffline(true);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kNoticeWindow); }));
  EXPECT_EQ(ui().Text(notice_window::kControls.message),
            "当前没有检测到网络连接，网络恢复后将为您自动重启监控系统！"_gbk);
  EXPECT_FALSE(program_->workers.Running(WorkerKind::kSync));
  for (int tick = 0; tick < 5; ++tick) ASSERT_TRUE(program_->Tick(notice_window::kControls.timer));
  EXPECT_FALSE(ui().IsOpen(kNoticeWindow));
  ASSERT_TRUE(WaitUntil([&] { return ui().Text(mw::kStatusLine) == WaitingLine(); }));
  // Still probing while it waits, with the tray in place and the program not ended.
  const int probes = Probes();
  ASSERT_TRUE(WaitUntil([&] { return Probes() >= probes + 2; }));
  EXPECT_EQ(platform().ending(), "");
  EXPECT_TRUE(platform().tray_shown());
  EXPECT_EQ(ui().Text(mw::kNetworkState), "联网：未连接"_gbk);
  EXPECT_FALSE(ui().IsOpen(kRestartNoticeWindow));

  standin_->SetOffline(false);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kRestartNoticeWindow); }));
  EXPECT_EQ(ui().Text(restart_notice_window::kControls.message),
            "网络已恢复，5秒后将为您重启监控系统，请注意扫描！"_gbk);
  EXPECT_EQ(ui().Text(mw::kNetworkState), "联网：已连接"_gbk);
  EXPECT_EQ(platform().ending(), "");
  for (int tick = 0; tick < 5; ++tick) {
    ASSERT_TRUE(program_->Tick(restart_notice_window::kControls.timer));
  }
  EXPECT_EQ(platform().ending(), "restart 1");
  EXPECT_EQ(platform().endings(), 1);
  EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "1");
  EXPECT_FALSE(platform().tray_shown());
  EXPECT_FALSE(program_->workers.Running(WorkerKind::kNetworkWatch));
}

// Lost before or after the login: nothing signs in meanwhile, a dead login code goes, the probes
// keep their pace, and the owner may close the program without a question about a session that
// is gone; nothing runs on after that.
TEST_F(NetworkWatchTest, TheOwnerClosesWhileTheProgramWaits) {
  testing::AcceptDisclaimerInSettings();
  for (const bool signed_in : {false, true}) {
    SCOPED_TRACE(signed_in ? "signed in" : "login code on screen");
    program_ = std::make_unique<testing::HeadlessProgram>(dir_.path(), *standin_, port_);
    // No probe is due while the test looks: any probe it sees comes from a loop without its pause.
    app().pacing.network_wait_interval = std::chrono::hours(1);
    standin_->SetOffline(false);
    program_->Start();
    if (signed_in) SignIn();
    ASSERT_TRUE(WaitUntil([&] {
      return ui().IsVisible(mw::kQrPicture) && !program_->workers.Running(WorkerKind::kStartup);
    }));
    standin_->SetOffline(true);
    ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kNoticeWindow); }));
    ASSERT_TRUE(ui().Fire(notice_window::kControls.confirm_button, Event::kClick));
    EXPECT_FALSE(ui().IsOpen(kNoticeWindow));
    ASSERT_TRUE(WaitUntil([&] { return ui().Text(mw::kStatusLine) == WaitingLine(); }));
    const int probes = Probes();
    // The owner's picture stays; a login code is hidden.
    EXPECT_EQ(ui().IsVisible(mw::kQrPicture), signed_in);
    for (const WorkerKind kind : {WorkerKind::kQrCountdown, WorkerKind::kLoginPoll,
                                  WorkerKind::kSessionInit, WorkerKind::kSync}) {
      EXPECT_FALSE(program_->workers.Running(kind));
    }
    // Room for a loop that does not keep the pace to show itself; a paced one sends nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Probes(), probes);
    EXPECT_TRUE(platform().tray_shown());

    // On a thread of its own: a confirmation would wait for an answer.
    std::jthread closer([&] { (void)ui().Fire(mw::kCloseButton, Event::kClick); });
    ASSERT_TRUE(
        WaitUntil([&] { return !platform().ending().empty() || ui().IsOpen(kConfirmWindow); }));
    EXPECT_FALSE(ui().IsOpen(kConfirmWindow));
    ui().Close(kConfirmWindow);
    closer.join();
    EXPECT_EQ(platform().ending(), "exit");
    EXPECT_FALSE(platform().tray_shown());
    for (std::size_t kind = 0; kind < kWorkerKindCount; ++kind) {
      SCOPED_TRACE(kind);
      EXPECT_FALSE(program_->workers.Running(static_cast<WorkerKind>(kind)));
    }
    ResetProcessFlags();
  }
}

}  // namespace
}  // namespace lanling
