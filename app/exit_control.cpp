#include "app/exit_control.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/restart_control.h"
#include "session/drop_handling.h"
#include "session/qr_login.h"
#include "support/runtime/payment_gate.h"
#include "support/runtime/process_flags.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "ui/dialog_windows.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;
namespace cw = confirm_window;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kCountdownSeconds = 5;
// How often a thread that waits for work aside looks at the work's deadline; the work's end wakes
// it at once.
constexpr milliseconds kAsideSlice{50};

std::string CountdownText(std::string_view seconds) {
  return std::string(seconds) + "s后自动关闭"_gbk;
}

bool VoiceEnabled() {
  return ReadSetting(Setting::kWelcomeVoice, settings_text::kWelcomeVoiceDefault) == "1";
}

// Runs `work` on a thread of its own and waits for it through the window layer: on the interface
// thread the windows keep being served (painted, ticked, clicked) meanwhile. The work's token is
// stopped once `limit` has passed.
void RunAside(WindowLayer& ui, const std::function<void(std::stop_token)>& work,
              std::optional<milliseconds> limit = std::nullopt) {
  std::stop_source done;
  std::optional<steady_clock::time_point> deadline;
  if (limit) deadline = steady_clock::now() + *limit;
  std::jthread aside;
  try {
    aside = std::jthread([&work, &done](std::stop_token cut) {
      work(std::move(cut));
      done.request_stop();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here rather than not at all.
    work(std::stop_token());
    return;
  }
  while (!done.stop_requested()) {
    (void)ui.Wait(kAsideSlice, done.get_token());
    if (deadline && steady_clock::now() >= *deadline) aside.request_stop();
  }
}

// One ending at a time. An ending's waits keep the windows served, so another way out may be
// taken meanwhile: it does nothing. An ending that comes back (no restart could be arranged)
// lets the next one begin.
class Ending final {
 public:
  explicit Ending(AppContext& app) : app_(app), begun_(!app.state.ending.exchange(true)) {}
  ~Ending() {
    if (begun_) app_.state.ending.store(false);
  }
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;
  explicit operator bool() const { return begun_; }

 private:
  AppContext& app_;
  const bool begun_;
};

void ShowRestarting(WindowLayer& ui, std::string_view status_utf8) {
  ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kRestarting));
  ui.Show(mw::kStatusLine);
  ui.Show(mw::kCountdown);
  ui.SetTextColor(mw::kStatusLine, kRed);
  ui.SetText(mw::kStatusLine, Gbk(status_utf8));
}

// The notice's end: a restart after a drop (or a notice raised on its way), else the exit.
bool RestartsAfter(std::string_view window) {
  return window == kRestartNoticeWindow || RestartAfterNotice.load() == 1;
}

void EndNotice(AppContext& app, std::string_view window, bool by_button) {
  const Ending ending(app);
  if (!ending) return;
  WindowLayer& ui = app.ui();
  const CountdownNoticeControls c = CountdownNoticeControls::For(window);
  const bool restarts = RestartsAfter(window);
  // The timers stop before the waits, which keep serving the windows.
  if (window == kRestartNoticeWindow) ui.SetInterval(mw::kOnlineTimer, 0);
  ui.SetInterval(c.timer, 0);
  // The last tick on its way to a restart leaves "0s后自动关闭" standing.
  if (by_button || !restarts) ui.SetText(c.countdown, "");
  FinishPayments(app);
  SignOut(app);
  if (by_button && window == kNoticeWindow) ui.SetPicture(mw::kQrBadge, DropBadgeImage());
  (void)WriteSetting(Setting::kWindowMessage, "");
  if (restarts) {
    (void)WriteSetting(Setting::kRestart, "1");
    RestartProgram(app);
  } else if (window == kNoticeWindow && app.state.awaiting_network.load()) {
    // The watch that opened the notice waits for the network from here on, tray and all.
    ui.Close(window);
    return;
  } else {
    (void)WriteSetting(Setting::kRestart, "0");
    app.platform.tray.RemoveTrayIcon();
    if (by_button) (void)ui.Wait(milliseconds(100));
    ExitProgram(app);
  }
  // Reached only when no restart could be arranged: the program stays up without the notice.
  ui.Close(window);
}

void NoticeCreated(AppContext& app, std::string_view window) {
  WindowLayer& ui = app.ui();
  const CountdownNoticeControls c = CountdownNoticeControls::For(window);
  const std::string message = ReadSetting(Setting::kWindowMessage, "");
  if (VoiceEnabled()) app.speech.SpeakNotice(message, kSpeaker);
  const std::string seconds = std::to_string(kCountdownSeconds);
  ui.SetText(c.seconds, seconds);
  ui.SetText(c.countdown, CountdownText(seconds));
  ui.SetText(c.message, message);
  ui.SetInterval(c.timer, kNoticeTickMs);
  if (window == kRestartNoticeWindow) ui.SetInterval(mw::kOnlineTimer, 0);
}

void NoticeTick(AppContext& app, std::string_view window) {
  WindowLayer& ui = app.ui();
  const CountdownNoticeControls c = CountdownNoticeControls::For(window);
  ui.SetInterval(c.timer, 0);
  if (window == kRestartNoticeWindow) ui.SetInterval(mw::kOnlineTimer, 0);
  const int left = std::atoi(ui.Text(c.seconds).c_str()) - 1;
  const std::string seconds = std::to_string(left);
  ui.SetText(c.seconds, seconds);
  ui.SetText(c.countdown, CountdownText(seconds));
  if (left <= 0) {
    EndNotice(app, window, false);
    return;
  }
  ui.SetInterval(c.timer, kNoticeTickMs);
}

void RegisterNotice(AppContext& app, std::string_view window) {
  const CountdownNoticeControls c = CountdownNoticeControls::For(window);
  AppContext* shared = &app;
  WindowLayer& ui = app.ui();
  ui.On({window, ""}, Event::kCreated,
        [shared, window](const EventArgs&) { NoticeCreated(*shared, window); });
  ui.On(c.timer, Event::kTick, [shared, window](const EventArgs&) { NoticeTick(*shared, window); });
  for (const ControlId button : {c.confirm_button, c.close_button}) {
    ui.On(button, Event::kClick,
          [shared, window](const EventArgs&) { EndNotice(*shared, window, true); });
  }
  // Closed by Esc or the system, the notice ends as by its buttons: a notice closed without its
  // end would leave a dead session on screen for good.
  ui.On({window, ""}, Event::kCloseQuery,
        [shared, window](const EventArgs&) { EndNotice(*shared, window, true); });
}

void ConfirmCreated(AppContext& app) {
  const std::string message = ReadSetting(Setting::kWindowMessage, "");
  app.ui().SetText(cw::kQuestion, message);
  if (VoiceEnabled()) app.speech.SpeakNotice(message, kSpeaker);
}

void ConfirmOk(AppContext& app) {
  const Ending ending(app);
  if (!ending) return;
  WindowLayer& ui = app.ui();
  if (CloseRequested.load() == 1) {
    ui.Show(mw::kStatusLine);
    ui.SetTextColor(mw::kStatusLine, kRed);
    ui.SetText(mw::kStatusLine, "系统正在尝试关闭程序"_gbk);
    ui.SetPicture(mw::kQrBadge, DropBadgeImage());
    (void)WriteSetting(Setting::kWindowMessage, "");
    ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kClosing));
    FinishPayments(app);
    app.platform.tray.RemoveTrayIcon();
    SignOut(app);
    (void)ui.Wait(milliseconds(300));
    ExitProgram(app);
    return;
  }
  ui.SetText(mw::kCountdown, "");
  (void)WriteSetting(Setting::kWindowMessage, "");
  ui.SetPicture(mw::kQrBadge, DropBadgeImage());
  FinishPayments(app);
  SignOut(app);
  ui.Close(kConfirmWindow);
  ShowRestarting(ui, "系统正在尝试重新启动");
  (void)PreciseDelay(ui, 1, DelayUnit::kSeconds);
  RestartProgram(app);
}

void ConfirmCancel(AppContext& app) {
  CloseRequested.store(0);
  // A cancelled re-login is no restart under way: a later drop must raise its notice again.
  RestartInProgress.store(0);
  (void)WriteSetting(Setting::kRestart, "0");
  (void)WriteSetting(Setting::kWindowMessage, "");
  app.ui().Activate(kMainWindow);
  app.ui().Close(kConfirmWindow);
  RaiseDropAfterCancel(app.session);
}

void CloseButton(AppContext& app) {
  WindowLayer& ui = app.ui();
  if (SessionOnline.load() == 1) {
    CloseRequested.store(1);
    (void)WriteSetting(Setting::kRestart, "0");
    (void)WriteSetting(Setting::kWindowMessage, Gbk(settings_text::kCloseWhileOnlineMessage));
    (void)ui.Open(kConfirmWindow, OpenMode::kModal);
    return;
  }
  const Ending ending(app);
  if (!ending) return;
  ui.Show(mw::kStatusLine);
  ui.SetTextColor(mw::kStatusLine, kRed);
  ui.SetText(mw::kStatusLine, "正在关闭程序"_gbk);
  (void)ui.Wait(milliseconds(100));
  FinishPayments(app);
  app.platform.tray.RemoveTrayIcon();
  SignOut(app);
  ExitProgram(app);
}

void ReloginButton(AppContext& app) {
  WindowLayer& ui = app.ui();
  if (NotSignedIn.load() == 1) {
    const Ending ending(app);
    if (!ending) return;
    FinishPayments(app);
    SignOut(app);
    WorkerSlots& workers = app.workers();
    RunAside(ui, [&workers](std::stop_token) { (void)workers.Stop(WorkerKind::kQrCountdown); });
    ui.SetText(mw::kCountdown, "");
    ShowRestarting(ui, "系统正在尝试重新启动");
    (void)WriteSetting(Setting::kRestart, "1");
    (void)PreciseDelay(ui, 1, DelayUnit::kSeconds);
    RestartProgram(app);
    return;
  }
  RestartInProgress.store(1);
  (void)WriteSetting(Setting::kWindowMessage, Gbk(settings_text::kReloginMessage));
  (void)WriteSetting(Setting::kRestart, "1");
  (void)ui.Open(kConfirmWindow, OpenMode::kModal);
}

void ForceRestart(AppContext& app) {
  const Ending ending(app);
  if (!ending) return;
  WindowLayer& ui = app.ui();
  if (!ui.IsWindowVisible(kMainWindow)) {
    ui.SetWindowVisible(kMainWindow, true);
    ui.SetStaysOnTop(kMainWindow, true);
    for (const std::string_view window :
         {kDisclaimerWindow, kNoticeWindow, kSponsorWindow, kConfirmWindow, kFeedbackWindow}) {
      if (ui.IsOpen(window)) ui.SetWindowVisible(window, true);
    }
  }
  RestartInProgress.store(1);
  FinishPayments(app);
  SignOut(app);
  ShowRestarting(ui, "系统正在执行强制重启");
  (void)WriteSetting(Setting::kRestart, "1");
  (void)PreciseDelay(ui, 1, DelayUnit::kSeconds);
  RestartProgram(app);
}

void ForceClose(AppContext& app) {
  const Ending ending(app);
  if (!ending) return;
  WindowLayer& ui = app.ui();
  ui.Show(mw::kStatusLine);
  ui.Show(mw::kCountdown);
  ui.SetTextColor(mw::kStatusLine, kRed);
  ui.SetText(mw::kStatusLine, "系统正在执行强制关闭"_gbk);
  (void)ui.Wait(milliseconds(300));
  FinishPayments(app);
  app.platform.tray.RemoveTrayIcon();
  SignOut(app);
  ExitProgram(app);
}

void SystemClose(AppContext& app) {
  const Ending ending(app);
  if (!ending) return;
  FinishPayments(app);
  app.platform.tray.RemoveTrayIcon();
  SignOut(app);
  ExitProgram(app);
}

// What is still queued goes out with the next run; a push under way when the stop came is
// settled there like any push whose reply never came.
void StopForwarding(AppContext& app) {
  Forwarding* forwarding = app.forwarding;
  if (forwarding == nullptr) return;
  RunAside(app.ui(), [forwarding](std::stop_token) { forwarding->Stop(); });
}

// A watch waiting for the network would restart the program behind the owner's back. It never
// runs an ending itself (its notices' handlers run on the interface thread), so it can be
// waited for here.
void StopNetworkWatch(AppContext& app) {
  WorkerSlots& workers = app.workers();
  RunAside(app.ui(),
           [&workers](std::stop_token) { (void)workers.Stop(WorkerKind::kNetworkWatch); });
}

}  // namespace

void FinishPayments(AppContext& app) {
  const milliseconds patience = app.pacing.payment_patience;
  WorkerSlots& workers = app.workers();
  RunAside(app.ui(), [patience, &workers](std::stop_token) {
    (void)SyncPaymentGate().CloseAndDrain(patience);
    (void)workers.Stop(WorkerKind::kSync);
  });
}

void SignOut(AppContext& app) {
  if (app.state.signed_out.exchange(true)) return;
  if (Forwarding* forwarding = app.forwarding) {
    RunAside(app.ui(), [forwarding](std::stop_token) { forwarding->StopHeartbeat(); });
  }
  WebSession& session = app.session.session;
  RunAside(
      app.ui(), [&session](std::stop_token cut) { session.Logout(std::move(cut)); },
      app.pacing.sign_out_limit);
}

void ExitProgram(AppContext& app) {
  FinishPayments(app);
  StopNetworkWatch(app);
  StopForwarding(app);
  app.platform.tray.RemoveTrayIcon();
  app.platform.process.Exit();
}

void RestartProgram(AppContext& app) {
  FinishPayments(app);
  StopNetworkWatch(app);
  StopForwarding(app);
  app.platform.tray.RemoveTrayIcon();
  if (app.platform.process.Restart(1)) return;
  // Nothing will take our place, and the session is gone: a window left saying 重启中 would
  // look like a monitor at work. The watch and the sign-in workers go first, so that nothing
  // writes over the message or starts a sign-in that no restart can follow.
  for (const WorkerKind kind :
       {WorkerKind::kStartup, WorkerKind::kNetworkWatch, WorkerKind::kQrCountdown,
        WorkerKind::kLoginPoll, WorkerKind::kSessionInit}) {
    (void)app.workers().Stop(kind);
  }
  WindowLayer& ui = app.ui();
  const std::string failure = "自动重启失败，请手动重新打开岚铃"_gbk;
  (void)WriteSetting(Setting::kRestart, "0");
  ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kDropped));
  ui.SetText(mw::kCountdown, "");
  ui.Show(mw::kStatusLine);
  ui.SetTextColor(mw::kStatusLine, kRed);
  ui.SetText(mw::kStatusLine, failure);
  if (VoiceEnabled()) app.speech.SpeakNotice(failure, kSpeaker);
}

void RegisterExitHandlers(AppContext& app) {
  WindowLayer& ui = app.ui();
  AppContext* shared = &app;
  RegisterNotice(app, kNoticeWindow);
  RegisterNotice(app, kRestartNoticeWindow);
  ui.On({kConfirmWindow, ""}, Event::kCreated,
        [shared](const EventArgs&) { ConfirmCreated(*shared); });
  ui.On(cw::kOkButton, Event::kClick, [shared](const EventArgs&) { ConfirmOk(*shared); });
  for (const ControlId button : {cw::kCancelButton, cw::kCloseButton}) {
    ui.On(button, Event::kClick, [shared](const EventArgs&) { ConfirmCancel(*shared); });
  }
  ui.On({kConfirmWindow, ""}, Event::kCloseQuery,
        [shared](const EventArgs&) { ConfirmCancel(*shared); });
  ui.On(mw::kCloseButton, Event::kClick, [shared](const EventArgs&) { CloseButton(*shared); });
  ui.On(mw::kReloginButton, Event::kClick, [shared](const EventArgs&) { ReloginButton(*shared); });
  ui.On(mw::kForceRestartItem, Event::kClick,
        [shared](const EventArgs&) { ForceRestart(*shared); });
  ui.On(mw::kForceCloseItem, Event::kClick, [shared](const EventArgs&) { ForceClose(*shared); });
  ui.On({kMainWindow, ""}, Event::kCloseQuery,
        [shared](const EventArgs&) { SystemClose(*shared); });
}

}  // namespace lanling
