// A headless program for the process tests: the real start-up, guard and exit paths with the
// real process end (restart launcher, exit), no window shell and no voice. Its folder holds
// child.conf ("<mode> <guard port>") and gets life.log, one line per event:
//   start <pid> <restart key at start>   ready <pid>   notice <message, GBK>
//   status <status line, GBK>   speak <spoken text, GBK>
// Modes: "stay" runs until killed; "restart-once" asks for a forced restart unless it was
// itself started by a restart; "restart-when-told" asks for one each time a file restart.now
// appears in its folder (and removes the file).
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/restart_control.h"
#include "payment/payment_log.h"
#include "payment/payment_pipeline.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "ui/dialog_windows.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

class NoDesktop final : public TrayIcon,
                        public HotKeys,
                        public UrlOpener,
                        public ScreenGrabber,
                        public FileChooser {
 public:
  void AddTrayIcon(std::string_view) override {}
  void SetTrayTooltip(std::string_view) override {}
  void RemoveTrayIcon() override {}
  void PopupMenu() override {}
  int RegisterHotKey(int) override { return 0; }
  void OpenUrl(std::string_view) override {}
  std::string GrabScreenPng() override { return {}; }
  std::optional<std::filesystem::path> ChooseFile(const std::filesystem::path&,
                                                  std::string_view) override {
    return std::nullopt;
  }
};

void Log(const std::string& line) {
  std::ofstream out(ProgramDirectory() / "life.log", std::ios::app | std::ios::binary);
  out << line << '\n';
}

class Silence final : public SpeechOutput {
 public:
  void SpeakText(std::string_view text, int) override { Log("speak " + std::string(text)); }
};

// Fires the tick of every running timer once its interval has passed, as the shell's timers do.
void DriveTimers(WindowLayer& ui, std::stop_token stop) {
  std::map<std::pair<std::string_view, std::string_view>, std::chrono::steady_clock::time_point>
      due;
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    for (const WindowDef& window : ProgramWindows()) {
      for (const ControlDef& control : window.controls) {
        if (control.kind != ControlKind::kTimer) continue;
        const ControlId id{window.name, control.name};
        const int interval = ui.Interval(id);
        auto& next = due[{window.name, control.name}];
        if (interval <= 0) {
          next = {};
          continue;
        }
        if (next == std::chrono::steady_clock::time_point{}) {
          next = now + std::chrono::milliseconds(interval);
        } else if (now >= next) {
          next = now + std::chrono::milliseconds(interval);
          (void)ui.Fire(id, Event::kTick);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Run() {
  std::ifstream conf(ProgramDirectory() / "child.conf");
  std::string mode;
  int port = 0;
  conf >> mode >> port;

  const std::string restart_key = ReadSetting(Setting::kRestart, "0");
  Log("start " + std::to_string(getpid()) + " " + restart_key);

  WindowLayer ui(ProgramWindows());
  const InstallationSettings installation = LoadInstallationSettings();
  WebSession session(SessionHosts::From(installation));
  LoginData login;
  Silence speech;
  PaymentLog log(ui);
  PaymentPipeline pipeline(ui, log, speech);
  SessionContext session_context{ui, session, login, Workers(), pipeline, {}};
  NoDesktop desktop;
  SystemProcessEnd process;
  AppPacing pacing;
  pacing.instance_port = port;
  AppContext app{session_context,
                 speech,
                 Platform{desktop, desktop, desktop, desktop, desktop, process},
                 installation,
                 pacing,
                 {},
                 {},
                 ProgramDirectory()};
  RegisterApplication(app);
  ui.AddListener([&ui](const ChangeNotice& notice) {
    if (notice.window == kNoticeWindow && notice.control == "透明标签1") {
      Log("notice " + ui.Text(notice_window::kControls.message));
    }
    if (notice.window == kMainWindow && notice.control == main_window::kStatusLine.control &&
        notice.property == Property::kText) {
      Log("status " + ui.Text(main_window::kStatusLine));
    }
  });
  std::jthread timers([&ui](std::stop_token stop) { DriveTimers(ui, stop); });

  (void)ui.Open(kMainWindow, OpenMode::kModeless);
  (void)ui.Fire({kMainWindow, ""}, Event::kFirstActivation);
  Log("ready " + std::to_string(getpid()));
  if (mode == "restart-once" && restart_key != "1") {
    (void)ui.Fire(main_window::kForceRestartItem, Event::kClick);
  }
  const std::filesystem::path told = ProgramDirectory() / "restart.now";
  for (;;) {
    std::error_code error;
    if (mode == "restart-when-told" && std::filesystem::remove(told, error)) {
      (void)ui.Fire(main_window::kForceRestartItem, Event::kClick);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace
}  // namespace lanling

int main() { return lanling::Run(); }
