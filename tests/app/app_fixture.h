// A headless program against the stand-in: the window layer, the session's context, the voice
// with a recording player, recording desktop ports and short pauses. Tests fire events at the
// layer as the shell would and read the controls back.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/application.h"
#include "payment/payment_log.h"
#include "payment/payment_pipeline.h"
#include "payment/speech.h"
#include "payment/time_helpers.h"
#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/formats/image_convert.h"
#include "support/net/http_trust.h"
#include "support/runtime/process_flags.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "tests/testing/fast_standin.h"
#include "tests/testing/free_port.h"
#include "tests/testing/recording_media_player.h"
#include "tests/testing/shop_clock.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling::testing {

// Every desktop port at once, remembering what it was asked.
class RecordingPlatform final : public TrayIcon,
                                public HotKeys,
                                public UrlOpener,
                                public ScreenGrabber,
                                public FileChooser,
                                public ProcessEnd {
 public:
  void AddTrayIcon(std::string_view tooltip) override {
    std::lock_guard lock(mutex_);
    tray_tooltip_ = std::string(tooltip);
    tray_shown_ = true;
  }
  void SetTrayTooltip(std::string_view tooltip) override {
    std::lock_guard lock(mutex_);
    tray_tooltip_ = std::string(tooltip);
  }
  void RemoveTrayIcon() override {
    std::lock_guard lock(mutex_);
    tray_shown_ = false;
  }
  void PopupMenu() override {
    std::lock_guard lock(mutex_);
    ++menus_;
  }
  int RegisterHotKey(int virtual_key) override {
    std::lock_guard lock(mutex_);
    hot_keys_.push_back(virtual_key);
    return 33000 + static_cast<int>(hot_keys_.size());
  }
  void OpenUrl(std::string_view address) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(address);
  }
  std::string GrabScreenPng() override {
    RgbaImage image;
    image.width = 4;
    image.height = 3;
    image.pixels.assign(4 * 3 * 4, 0x7F);
    return EncodeImage(image, kImagePng).value_or(std::string());
  }
  std::optional<std::filesystem::path> ChooseFile(const std::filesystem::path& folder,
                                                  std::string_view title) override {
    std::lock_guard lock(mutex_);
    chooser_folder_ = folder;
    chooser_title_ = std::string(title);
    return chosen_;
  }
  void Exit() override { End("exit"); }
  bool Restart(int seconds) override {
    End("restart " + std::to_string(seconds));
    return true;
  }

  // "exit" or "restart 1" once the program ended; empty before.
  [[nodiscard]] std::string ending() const {
    std::lock_guard lock(mutex_);
    return ending_;
  }
  [[nodiscard]] int endings() const {
    std::lock_guard lock(mutex_);
    return endings_;
  }
  [[nodiscard]] int menus() const {
    std::lock_guard lock(mutex_);
    return menus_;
  }
  [[nodiscard]] bool tray_shown() const {
    std::lock_guard lock(mutex_);
    return tray_shown_;
  }
  [[nodiscard]] std::string tray_tooltip() const {
    std::lock_guard lock(mutex_);
    return tray_tooltip_;
  }
  [[nodiscard]] std::vector<int> hot_keys() const {
    std::lock_guard lock(mutex_);
    return hot_keys_;
  }
  [[nodiscard]] std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // Runs at every ending, on the ending's thread before it is recorded: what the windows show as
  // the program leaves them.
  void set_on_end(std::function<void()> on_end) {
    std::lock_guard lock(mutex_);
    on_end_ = std::move(on_end);
  }
  void set_chosen(std::optional<std::filesystem::path> chosen) {
    std::lock_guard lock(mutex_);
    chosen_ = std::move(chosen);
  }
  [[nodiscard]] std::string chooser_title() const {
    std::lock_guard lock(mutex_);
    return chooser_title_;
  }

  Platform ports() { return Platform{*this, *this, *this, *this, *this, *this}; }

 private:
  void End(std::string how) {
    std::function<void()> on_end;
    {
      std::lock_guard lock(mutex_);
      on_end = on_end_;
    }
    if (on_end) on_end();
    std::lock_guard lock(mutex_);
    ++endings_;
    if (ending_.empty()) ending_ = std::move(how);
  }

  mutable std::mutex mutex_;
  bool tray_shown_ = false;
  int menus_ = 0;
  std::string tray_tooltip_;
  std::vector<int> hot_keys_;
  std::vector<std::string> opened_;
  std::optional<std::filesystem::path> chosen_;
  std::filesystem::path chooser_folder_;
  std::string chooser_title_;
  std::string ending_;
  int endings_ = 0;
  std::function<void()> on_end_;
};

// Short pauses between deliveries, so that an outage is sat out in a test's time.
inline ForwardPacing FastForwardPacing() {
  ForwardPacing pacing;
  pacing.backoff = {std::chrono::milliseconds(20), std::chrono::milliseconds(200)};
  pacing.heartbeat = std::chrono::milliseconds(100);
  return pacing;
}

// One headless program. `Build` may be called again to start a new run in the same folder
// (a restart), after the old run was ended with `EndRun`.
class HeadlessProgram {
 public:
  HeadlessProgram(const std::filesystem::path& folder, standin::Standin& standin, int instance_port,
                  ForwardPacing forward_pacing = FastForwardPacing()) {
    const InstallationSettings installation = standin::InstallationFor(standin);
    session = std::make_unique<WebSession>(SessionHosts::From(installation));
    speech = std::make_unique<SpeechClient>(installation, player, folder);
    log = std::make_unique<PaymentLog>(ui, FileSync::kOn, ShopClock());
    forwarding = std::make_unique<Forwarding>(ui, workers, forward_pacing);
    pipeline = std::make_unique<PaymentPipeline>(ui, *log, *speech, forwarding.get());
    session_context = std::make_unique<SessionContext>(
        SessionContext{ui, *session, login, workers, *pipeline, {}});
    AppPacing pacing;
    pacing.instance_port = instance_port;
    pacing.probe_interval = std::chrono::milliseconds(50);
    pacing.probe_confirm_pause = std::chrono::milliseconds(20);
    pacing.probe_timeout = std::chrono::milliseconds(3000);
    pacing.network_wait_interval = std::chrono::milliseconds(50);
    pacing.first_code_retry = std::chrono::milliseconds(50);
    pacing.login.failed_poll_pause = std::chrono::milliseconds(10);
    pacing.login.success_notice = std::chrono::milliseconds(20);
    app.reset(new AppContext{*session_context,
                             *speech,
                             platform.ports(),
                             installation,
                             pacing,
                             {},
                             {},
                             folder,
                             forwarding.get()});
    RegisterApplication(*app);
  }
  ~HeadlessProgram() {
    // A test that failed half way may leave a modal open that nobody will close.
    for (const WindowDef& window : ProgramWindows()) ui.Close(window.name);
    starter_ = {};
    workers.StopAll();
  }

  WindowLayer ui{ProgramWindows()};
  RecordingMediaPlayer player;
  RecordingPlatform platform;
  WorkerSlots workers;
  std::unique_ptr<WebSession> session;
  LoginData login;
  std::unique_ptr<SpeechClient> speech;
  std::unique_ptr<PaymentLog> log;
  std::unique_ptr<Forwarding> forwarding;
  std::unique_ptr<PaymentPipeline> pipeline;
  std::unique_ptr<SessionContext> session_context;
  std::unique_ptr<AppContext> app;

  // Opens MainWindow on a thread of its own (its creation may open the disclaimer modally) and
  // fires the first activation there once the window is open.
  void Start(bool activate = true) {
    starter_ = std::jthread([this, activate] {
      (void)ui.Open(kMainWindow, OpenMode::kModeless);
      if (activate) (void)ui.Fire({kMainWindow, ""}, Event::kFirstActivation);
    });
  }
  void WaitStarted() {
    if (starter_.joinable()) starter_.join();
  }
  // Fires a tick of `timer` if it runs; true when one ran.
  bool Tick(ControlId timer) { return ui.Fire(timer, Event::kTick); }

 private:
  std::jthread starter_;
};

// The usual setting for tests: the disclaimer accepted, no spoken welcome unless asked.
inline void AcceptDisclaimerInSettings(bool welcome_voice = false) {
  (void)WriteSetting(Setting::kDisclaimer, "0");
  (void)WriteSetting(Setting::kWelcomeVoice, welcome_voice ? "1" : "0");
}

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    ResetProcessFlags();
    OverrideProgramDirectory(dir_.path());
    ForceClockForTesting(true);
    standin_ = standin::Standin::Start(FastStandinOptions());
    EXPECT_NE(standin_, nullptr);
    SetExtraCaFile(standin_->CaFile().string());
    EXPECT_TRUE(standin::WriteInstallationSection(*standin_));
    port_ = FreeLoopbackPort();
    program_ = std::make_unique<HeadlessProgram>(dir_.path(), *standin_, port_);
  }
  ~AppTest() override {
    program_.reset();
    standin_.reset();
    ForceClockForTesting(std::nullopt);
    OverrideProgramDirectory({});
    ResetProcessFlags();
  }

  TempDir dir_;
  std::unique_ptr<standin::Standin> standin_;
  int port_ = 0;
  std::unique_ptr<HeadlessProgram> program_;

  // Scans and confirms the code on screen and waits until the sync loop runs.
  void SignIn() {
    ASSERT_TRUE(WaitUntil([&] { return ui().IsVisible(main_window::kQrPicture); }));
    ASSERT_TRUE(standin_->ScanLogin());
    ASSERT_TRUE(standin_->ConfirmLogin());
    ASSERT_TRUE(WaitUntil([&] {
      return ui().Text(main_window::kTitle) ==
             main_window::TitleText(main_window::TitleState::kOnline);
    }));
    ASSERT_TRUE(WaitUntil([&] { return !program_->workers.Running(WorkerKind::kSessionInit); }));
    ASSERT_TRUE(program_->workers.Running(WorkerKind::kSync));
  }

  WindowLayer& ui() { return program_->ui; }
  RecordingPlatform& platform() { return program_->platform; }
  AppContext& app() { return *program_->app; }
};

}  // namespace lanling::testing
