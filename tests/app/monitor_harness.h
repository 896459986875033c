// A headless monitor wired to an in-process stand-in, as the program wires itself: window model,
// session, login workers, payment pipeline with speech, record file. Suites that walk the whole
// road under faults or over a long day build one per test.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/switch_handlers.h"
#include "payment/payment_log.h"
#include "payment/payment_pipeline.h"
#include "payment/speech.h"
#include "payment/time_helpers.h"
#include "session/login_pacing.h"
#include "session/qr_login.h"
#include "session/session_context.h"
#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/net/http_trust.h"
#include "support/runtime/process_flags.h"
#include "support/settings/program_paths.h"
#include "support/text/gbk.h"
#include "tests/app/app_fixture.h"
#include "tests/testing/fast_standin.h"
#include "tests/testing/recording_media_player.h"
#include "tests/testing/shop_clock.h"
#include "tests/testing/temp_dir.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling::testing {

// The names in `folder`. The stand-in's server library closes its sockets where the thread
// checker cannot see it, so a directory stream that reuses such a descriptor number would be
// reported as racing with the old socket; scandir opens and closes its stream inside the C
// library, out of the checker's view too.
inline std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  dirent** entries = nullptr;
  const int count = ::scandir(folder.c_str(), &entries, nullptr, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    const std::string name = entries[i]->d_name;
    if (name != "." && name != "..") names.push_back(name);
    std::free(entries[i]);
  }
  std::free(entries);
  return names;
}

// One run of the program: everything that a restart makes anew. The stand-in, the folder and the
// speaker outlive it, as the services, the disk and the shop do.
struct MonitorRun {
  MonitorRun(const InstallationSettings& installation, MediaPlayer& player,
             const std::filesystem::path& folder, const ShopClock& clock)
      : session(SessionHosts::From(installation)),
        speech(installation, player, folder),
        log(ui, FileSync::kOn, clock),
        pipeline(ui, log, speech),
        context{ui, session, login, workers, pipeline, {}} {
    ui.Open(kMainWindow, OpenMode::kModeless);
    RegisterSwitchHandlers(ui);
    // As the start does once it holds the folder.
    pipeline.RestoreDay();
  }
  ~MonitorRun() { workers.StopAll(); }

  WindowLayer ui{ProgramWindows()};
  WebSession session;
  LoginData login;
  WorkerSlots workers;
  SpeechClient speech;
  PaymentLog log;
  PaymentPipeline pipeline;
  SessionContext context;
};

class MonitorHarness final {
 public:
  explicit MonitorHarness(standin::Options options = FastStandinOptions()) {
    OverrideProgramDirectory(dir_.path());
    ForceClockForTesting(true);
    standin_ = standin::Standin::Start(std::move(options));
    if (standin_ == nullptr) return;
    SetExtraCaFile(standin_->CaFile().string());
    pacing_.countdown_tick = std::chrono::milliseconds(20);
    pacing_.failed_poll_pause = std::chrono::milliseconds(100);
    pacing_.failed_poll_pause_cap = std::chrono::milliseconds(400);
    pacing_.success_notice = std::chrono::milliseconds(20);
    Restart();
  }

  ~MonitorHarness() {
    StopRun();
    standin_.reset();
    ForceClockForTesting(std::nullopt);
    OverrideProgramDirectory({});
  }

  MonitorHarness(const MonitorHarness&) = delete;
  MonitorHarness& operator=(const MonitorHarness&) = delete;

  // Ends the current run, if any, and starts a fresh one with a closed window state, as a restart
  // of the program would. Nothing is signed in yet.
  void Restart() {
    StopRun();
    ResetProcessFlags();
    InstallationSettings installation = standin::InstallationFor(*standin_);
    if (adjust_installation_) adjust_installation_(installation);
    run_ = std::make_unique<MonitorRun>(installation, player_, dir_.path(), clock_);
    title_listener_ = run_->ui.AddListener([this](const ChangeNotice& notice) {
      if (notice.control != main_window::kTitle.control) return;
      std::lock_guard lock(titles_mutex_);
      titles_.push_back(run_->ui.Text(main_window::kTitle));
    });
  }

  // Changes what the next run's installation names, from the next Restart on.
  void AdjustInstallation(std::function<void(InstallationSettings&)> adjust) {
    adjust_installation_ = std::move(adjust);
  }

  [[nodiscard]] bool started() const { return standin_ != nullptr; }
  standin::Standin& standin() { return *standin_; }
  WindowLayer& ui() { return run_->ui; }
  WebSession& session() { return run_->session; }
  WorkerSlots& workers() { return run_->workers; }
  RecordingMediaPlayer& player() { return player_; }
  ShopClock& clock() { return clock_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Shows a code and keeps replacing it, as the program does from its start.
  void StartLogin() {
    RefreshLoginQr(run_->context, {}, pacing_);
    (void)StartQrCountdown(run_->context, pacing_);
  }

  // Scans and confirms whatever code is newest until the window says online. A code replaced
  // between the two steps is simply scanned again.
  [[nodiscard]] bool CompleteLogin(std::chrono::milliseconds deadline = std::chrono::seconds(60),
                                   standin::HostRole web = standin::HostRole::kPrimaryWeb) {
    return WaitUntil(
        [&] {
          if (Online()) return true;
          const std::string uuid = standin_->LatestUuid();
          if (!uuid.empty() && standin_->LoginStateOf(uuid) != standin::LoginState::kConfirmed) {
            (void)standin_->ScanLogin();
            (void)standin_->ConfirmLogin(web);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return Online();
        },
        deadline);
  }

  [[nodiscard]] bool Online() {
    return ui().Text(main_window::kTitle) ==
               main_window::TitleText(main_window::TitleState::kOnline) &&
           workers().Running(WorkerKind::kSync) && !workers().Running(WorkerKind::kSessionInit);
  }

  [[nodiscard]] std::vector<std::string> TitlesSeen() {
    std::lock_guard lock(titles_mutex_);
    return titles_;
  }
  void ForgetTitles() {
    std::lock_guard lock(titles_mutex_);
    titles_.clear();
  }

  // How often `needle` (GBK) stands in the record files (named in UTF-8), the kept ones of earlier
  // runs included.
  [[nodiscard]] int RecordLinesWith(std::string_view needle) const {
    int count = 0;
    for (const std::string& text : RecordFiles()) {
      for (std::size_t at = text.find(needle); at != std::string::npos;
           at = text.find(needle, at + needle.size())) {
        ++count;
      }
    }
    return count;
  }

  [[nodiscard]] std::vector<std::string> RecordFiles() const {
    std::vector<std::string> texts;
    for (const std::string& name : FolderNames(dir_.path())) {
      if (name.starts_with("微信收款记录")) texts.push_back(ReadFileBytes(dir_.path() / name));
    }
    return texts;
  }

 private:
  void StopRun() {
    if (run_ == nullptr) return;
    run_->workers.StopAll();
    run_->ui.RemoveListener(title_listener_);
    run_.reset();
  }

  TempDir dir_;
  ShopClock clock_;
  std::unique_ptr<standin::Standin> standin_;
  RecordingMediaPlayer player_;
  LoginPacing pacing_;
  std::function<void(InstallationSettings&)> adjust_installation_;
  std::unique_ptr<MonitorRun> run_;
  int title_listener_ = 0;
  std::mutex titles_mutex_;
  std::vector<std::string> titles_;
};

}  // namespace lanling::testing
