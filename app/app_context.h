// Everything the application's handlers and workers work with: the session's context, the voice,
// the desktop's ports, the installation and the run's own state. One lives as long as the
// program; tests build their own around a stand-in and recording ports.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/instance_guard.h"
#include "app/platform.h"
#include "payment/forwarding.h"
#include "payment/speech.h"
#include "session/login_pacing.h"
#include "session/session_context.h"
#include "support/settings/installation_settings.h"

namespace lanling {

// Pauses and limits of the run; tests shorten them.
struct AppPacing {
  // The single-instance guard's port on 127.0.0.1.
  int instance_port = 19730;
  // Between two good probes of the network watch, and before the probe that confirms a failure.
  std::chrono::milliseconds probe_interval{3000};
  std::chrono::milliseconds probe_confirm_pause{1000};
  // A probe that gets no answer in this time has failed.
  std::chrono::milliseconds probe_timeout{5000};
  // Between two probes while the program waits for a lost network to come back.
  std::chrono::milliseconds network_wait_interval{3000};
  // How long an exit waits for a payment in progress to be listed, announced and saved.
  std::chrono::milliseconds payment_patience{20000};
  // The sign-out on the way out is best effort: a host that does not answer within this is left.
  std::chrono::milliseconds sign_out_limit{3000};
  // Between two fetches of the first login code when none came.
  std::chrono::milliseconds first_code_retry{2000};
  LoginPacing login{};
};

// The pacing of a real run: LANLING_INSTANCE_PORT moves the single-instance guard, so that a demo
// or a test runs beside the shop's own copy instead of being taken for a second one.
[[nodiscard]] AppPacing PacingFromEnvironment();

// The online time: counted by MainWindow's 1-second timer while signed in.
struct OnlineTime {
  int days = 0;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

// What the version check learnt; kept for the update window.
struct VersionInfo {
  std::string latest;
  std::string download_address;
};

// The run's own state, shared by handlers on the interface thread and workers.
class RunState final {
 public:
  [[nodiscard]] VersionInfo version() const;
  void set_version(VersionInfo info);
  [[nodiscard]] OnlineTime online_time() const;
  void set_online_time(OnlineTime time);
  // The IP lookup's result for the feedback mail.
  [[nodiscard]] std::pair<std::string, std::string> feedback_ip() const;
  void set_feedback_ip(std::string ip, std::string place);
  // The file chosen in one open of the feedback window (WindowLayer::Generation); empty when
  // that open chose none.
  [[nodiscard]] std::filesystem::path feedback_attachment(std::uint64_t open) const;
  void set_feedback_attachment(std::uint64_t open, std::filesystem::path file);
  // Forgets the choice of that open only.
  void clear_feedback_attachment(std::uint64_t open);

  // The feedback window's reconnect countdown (seconds), and the open whose reconnect worker is
  // trying (0 for none).
  std::atomic<int> reconnect_countdown{0};
  std::atomic<std::uint64_t> reconnecting_open{0};

  std::atomic<int> show_hot_key{0};
  std::atomic<int> hide_hot_key{0};

  // An exit or restart is under way (see exit_control.h).
  std::atomic<bool> ending{false};
  // The sign-out went out: it is sent once per run, whichever way the run ends.
  std::atomic<bool> signed_out{false};
  // The network is gone and the watch waits for it: the network notice then only steps aside.
  std::atomic<bool> awaiting_network{false};

 private:
  mutable std::mutex mutex_;
  VersionInfo version_;
  OnlineTime online_time_;
  std::string feedback_ip_;
  std::string feedback_place_;
  std::uint64_t attachment_open_ = 0;
  std::filesystem::path attachment_;
};

struct AppContext {
  SessionContext& session;
  SpeechOutput& speech;
  Platform platform;
  InstallationSettings installation;
  AppPacing pacing;
  RunState state;
  InstanceGuard instance_guard;
  // Where the voice writes its MP3 files; what an earlier run left there is removed at start.
  std::filesystem::path audio_folder;
  // Begun at start once the data folder is ours; null: nothing is forwarded.
  Forwarding* forwarding = nullptr;

  [[nodiscard]] WindowLayer& ui() const { return session.ui; }
  [[nodiscard]] WorkerSlots& workers() const { return session.workers; }
};

// The version this program is; shown at start and compared by the version check.
inline constexpr std::string_view kVersionName = "2.0.4 Beta";

}  // namespace lanling
