// Start of the program: the disclaimer gate, the single-instance guard, the first activation's
// tray icon, hot keys and workers, the welcome voice and the small handlers.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/instance_guard.h"
#include "support/text/gbk.h"
#include "tests/app/app_fixture.h"
#include "ui/dialog_windows.h"
#include "ui/feedback_window.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;
namespace dw = disclaimer_window;
using testing::WaitUntil;

class StartupTest : public testing::AppTest {
 protected:
  // What a crashed earlier run leaves behind: a half-written copy of sz.ini, a spoken amount.
  std::vector<std::filesystem::path> PlantLeftovers() {
    const std::vector<std::filesystem::path> planted = {
        DataDirectory() / ".sz.ini.lanling-Ab12Cd",
        app().audio_folder / "baidu_yuyin_Ab12Cd34.mp3"};
    for (const auto& path : planted) testing::WriteFileBytes(path, "x");
    return planted;
  }
};

TEST_F(StartupTest, WelcomeSentences) {
  struct Case {
    const char* shop;
    const char* restart;
    const char* voice;
    const char* spoken;  // empty: nothing spoken
  };
  const Case cases[] = {
      {"", "0", "1", "欢迎使用岚铃；请扫描登录微信！"},
      {"小卖部", "0", "1", "欢迎使用小卖部岚铃；请扫描登录微信！"},
      {"小卖部", "1", "1", "系统重启成功，请扫描登录微信"},
      {"小卖部", "1", "0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken);
    (void)WriteSetting(Setting::kShopName, Gbk(c.shop));
    (void)WriteSetting(Setting::kRestart, c.restart);
    (void)WriteSetting(Setting::kWelcomeVoice, c.voice);
    const std::size_t spoken_before = standin_->SpokenTexts().size();
    WelcomeWorker(app(), {}, TakeRestartHandOver());
    EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "0");
    const auto spoken = standin_->SpokenTexts();
    if (std::string(c.spoken).empty()) {
      EXPECT_EQ(spoken.size(), spoken_before);
    } else {
      ASSERT_EQ(spoken.size(), spoken_before + 1);
      EXPECT_EQ(spoken.back(), c.spoken);
    }
  }
}

TEST_F(StartupTest, DisclaimerGateTickAcceptAndRestart) {
  std::filesystem::remove(SettingsFilePath());  // a first start: no settings at all
  program_->Start(false);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kDisclaimerWindow); }));
  EXPECT_EQ(ui().Text(mw::kVersionLabel), "版本：2.0.4 Beta"_gbk);
  EXPECT_FALSE(ui().IsEnabled(dw::kStartButton));
  ASSERT_TRUE(ui().Fire(dw::kAgreeBox, Event::kClick));
  EXPECT_TRUE(ui().IsEnabled(dw::kStartButton));
  ASSERT_TRUE(ui().Fire(dw::kAgreeBox, Event::kClick));
  EXPECT_FALSE(ui().IsEnabled(dw::kStartButton));
  EXPECT_FALSE(ui().Fire(dw::kStartButton, Event::kClick));  // disabled: no click reaches it
  ASSERT_TRUE(ui().Fire(dw::kAgreeBox, Event::kClick));

  std::jthread accept([&] { (void)ui().Fire(dw::kStartButton, Event::kClick); });
  ASSERT_TRUE(WaitUntil([&] { return ui().IsVisible(dw::kLoadingPicture); }));
  EXPECT_FALSE(ui().IsVisible(dw::kStartButton));
  EXPECT_FALSE(ui().IsEnabled(dw::kAgreeBox));
  ASSERT_TRUE(WaitUntil([&] { return ReadSetting(Setting::kDisclaimer, "") == "0"; }));
  EXPECT_EQ(platform().ending(), "");  // the restart waits its three seconds
  ASSERT_TRUE(WaitUntil([&] { return !platform().ending().empty(); }));
  EXPECT_EQ(platform().ending(), "restart 1");
  EXPECT_EQ(ReadSetting(Setting::kRestart, "absent"), "absent");
  accept.join();
  ui().Close(kDisclaimerWindow);
}

TEST_F(StartupTest, DisclaimerCrossEndsTheProgramWritingNothing) {
  std::filesystem::remove(SettingsFilePath());
  program_->Start(false);
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kDisclaimerWindow); }));
  ASSERT_TRUE(ui().Fire(dw::kCloseButton, Event::kClick));
  EXPECT_EQ(platform().ending(), "exit");
  EXPECT_FALSE(std::filesystem::exists(SettingsFilePath()));
  ui().Close(kDisclaimerWindow);
}

TEST_F(StartupTest, FirstActivationShowsTheFirstCodeAndTheVersion) {
  testing::AcceptDisclaimerInSettings();
  const auto leftovers = PlantLeftovers();
  program_->Start();
  ASSERT_TRUE(WaitUntil([&] { return ui().IsVisible(mw::kQrPicture); }));
  // The hot keys and the hand cursor come after the workers start, on the opening thread; the
  // start-up worker hides the loading picture after it shows the code; the watch tells the
  // network on a thread of its own.
  program_->WaitStarted();
  ASSERT_TRUE(WaitUntil([&] { return !app().workers().Running(WorkerKind::kStartup); }));
  for (const auto& path : leftovers) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_FALSE(ui().IsOpen(kDisclaimerWindow));
  EXPECT_FALSE(ui().Picture(mw::kQrPicture).empty());
  EXPECT_TRUE(ui().IsVisible(mw::kQrPicture));
  EXPECT_FALSE(ui().IsVisible(mw::kLoadingPicture));
  EXPECT_EQ(ui().Text(mw::kStatusLine), "请扫描登录微信"_gbk);
  EXPECT_TRUE(WaitUntil([&] { return ui().Text(mw::kNetworkState) == "联网：已连接"_gbk; }));
  EXPECT_EQ(ui().CursorOf(mw::kQrPicture), Cursor::kHand);
  EXPECT_TRUE(platform().tray_shown());
  EXPECT_EQ(platform().tray_tooltip(), "岚铃--BY:栖木"_gbk);
  EXPECT_EQ(platform().hot_keys(), (std::vector<int>{90, 88}));
  EXPECT_EQ(app().state.show_hot_key.load(), 33001);
  EXPECT_EQ(app().state.hide_hot_key.load(), 33002);
  EXPECT_TRUE(AnotherInstanceListens(port_));
  // The version check is the start-up worker's last step.
  EXPECT_EQ(ui().Text(mw::kNoticeLine), "当前为最新版本！   （目前最新版本：  2.0.4 Beta ）"_gbk);
  EXPECT_TRUE(app().workers().Running(WorkerKind::kLoginPoll));
  EXPECT_TRUE(app().workers().Running(WorkerKind::kNetworkWatch));
  EXPECT_TRUE(app().workers().Running(WorkerKind::kQrCountdown));
}

TEST_F(StartupTest, SecondInstanceShowsTheNoticeAndExits) {
  testing::AcceptDisclaimerInSettings();
  InstanceListener first;
  ASSERT_TRUE(first.Listen(port_));
  const auto leftovers = PlantLeftovers();  // the running copy's files
  program_->Start();
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kNoticeWindow); }));
  EXPECT_FALSE(ui().IsWindowVisible(kMainWindow));
  EXPECT_EQ(ui().Text(notice_window::kControls.message), "你已经打开 【岚铃】该程序了！"_gbk);
  EXPECT_FALSE(platform().tray_shown());
  EXPECT_TRUE(platform().hot_keys().empty());
  for (int tick = 0; tick < 5; ++tick) ASSERT_TRUE(program_->Tick(notice_window::kControls.timer));
  EXPECT_EQ(platform().ending(), "exit");
  EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "0");
  EXPECT_EQ(ReadSetting(Setting::kWindowMessage, "x"), "");
  program_->WaitStarted();
  for (const auto& path : leftovers) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// Another program on the same data folder, though it guards another port, is another instance:
// this one leaves the port and the folder's files alone.
TEST_F(StartupTest, AnotherProgramOnTheDataFolderIsAnotherInstance) {
  testing::AcceptDisclaimerInSettings();
  DataFolderLock other;
  ASSERT_TRUE(other.Take(dir_.path()));
  const auto leftovers = PlantLeftovers();
  program_->Start();
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kNoticeWindow); }));
  EXPECT_EQ(ui().Text(notice_window::kControls.message), "你已经打开 【岚铃】该程序了！"_gbk);
  EXPECT_FALSE(AnotherInstanceListens(port_));
  EXPECT_FALSE(platform().tray_shown());
  for (const auto& path : leftovers) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  ui().Close(kNoticeWindow);
  program_->WaitStarted();
}

TEST_F(StartupTest, SmallHandlers) {
  testing::AcceptDisclaimerInSettings();
  program_->Start(false);
  program_->WaitStarted();
  ASSERT_TRUE(ui().Fire(mw::kMinimiseButton, Event::kClick));
  EXPECT_TRUE(ui().IsMinimised(kMainWindow));

  ASSERT_TRUE(ui().Fire(mw::kFeedbackButton, Event::kClick));
  EXPECT_TRUE(ui().IsOpen(kFeedbackWindow));
  EXPECT_FALSE(ui().IsEnabled(mw::kFeedbackButton));
  ui().Close(kFeedbackWindow);

  ASSERT_TRUE(ui().Fire(mw::kSponsorButton, Event::kClick));
  EXPECT_TRUE(ui().IsOpen(kSponsorWindow));
  ASSERT_TRUE(ui().Fire(sponsor_window::kCloseButton, Event::kClick));
  EXPECT_FALSE(ui().IsOpen(kSponsorWindow));
}

}  // namespace
}  // namespace lanling
