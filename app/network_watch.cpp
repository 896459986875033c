#include "app/network_watch.h"

#include "app/exit_control.h"
#include "app/version_check.h"
#include "session/login_poll.h"
#include "session/qr_login.h"
#include "support/net/curl_transfer.h"
#include "support/runtime/process_flags.h"
#include "support/runtime/stop_wait.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;
using std::chrono::milliseconds;

constexpr Rgb kUnreachableColor = 0xFF5080;

void ShowReachable(WindowLayer& ui) {
  ui.SetText(mw::kNetworkState, "联网：已连接"_gbk);
  ui.SetTextColor(mw::kNetworkState, kTeal);
}

void ShowUnreachable(WindowLayer& ui) {
  ui.SetText(mw::kNetworkState, "联网：未连接"_gbk);
  ui.SetTextColor(mw::kNetworkState, kUnreachableColor);
}

bool Probe(const AppContext& app, std::stop_token stop) {
  return ConnectivityProbe(app.installation.probe_url, app.pacing.probe_timeout, std::move(stop));
}

void StartWatchAndCountdown(AppContext& app) {
  (void)app.workers().Start(WorkerKind::kNetworkWatch, app.session.network_watch);
  (void)StartQrCountdown(app.session, app.pacing.login);
}

// The first code, as a refresh fetches it; tried again after a pause until a picture comes.
bool FetchFirstCode(AppContext& app, std::stop_token stop) {
  WindowLayer& ui = app.ui();
  LoginData& login = app.session.login;
  for (;;) {
    ui.SetPicture(mw::kQrPicture, "");
    std::string uuid = login.uuid();
    std::string image = app.session.session.FetchLoginQr(uuid);
    if (stop.stop_requested()) return false;
    login.set_uuid(uuid);
    ui.SetPicture(mw::kQrPicture, image);
    login.set_cookies(app.session.session.CopyCookies());
    if (!image.empty()) return true;
    if (!WaitFor(stop, app.pacing.first_code_retry)) return false;
  }
}

bool RestartsWhenNetworkReturns() {
  return ReadSetting(Setting::kNetworkRestart, settings_text::kNetworkRestartDefault) == "1";
}

// Nothing may sign in while the program waits for the network: the next run does that. False
// when this watch was stopped meanwhile (a login-code refresh replaces it).
bool StopSignIn(AppContext& app) {
  WindowLayer& ui = app.ui();
  // A login code on screen is dead now; hidden, it takes no double-click that would refresh it.
  // After a login the picture is the owner's, disabled, and stays.
  if (ui.IsEnabled(mw::kQrPicture)) {
    ui.Hide(mw::kQrPicture);
    ui.Show(mw::kLoadingPicture);
  }
  WorkerSlots& workers = app.workers();
  for (const WorkerKind kind : {WorkerKind::kStartup, WorkerKind::kQrCountdown,
                                WorkerKind::kLoginPoll, WorkerKind::kSessionInit}) {
    if (!workers.Stop(kind)) return false;
  }
  return true;
}

// The tray stays and the windows keep working: the owner may close the program meanwhile.
bool WaitForNetwork(AppContext& app, std::stop_token stop) {
  WindowLayer& ui = app.ui();
  ui.Show(mw::kStatusLine);
  ui.SetTextColor(mw::kStatusLine, kRed);
  ui.SetText(mw::kStatusLine, "网络已断开，正在等待网络恢复…"_gbk);
  do {
    if (!WaitFor(stop, app.pacing.network_wait_interval)) return false;
  } while (!Probe(app, stop));
  return !stop.stop_requested();
}

// The road of a dropped session: the restart notice counts down and restarts the program, which
// signs in afresh.
void RestartForTheNetwork(AppContext& app, std::stop_token stop) {
  WindowLayer& ui = app.ui();
  ShowReachable(ui);
  ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kRestarting));
  ui.SetText(mw::kStatusLine, "网络已恢复，正在尝试重启系统"_gbk);
  (void)WriteSetting(Setting::kWindowMessage, Gbk(settings_text::kNetworkBackMessage));
  (void)ui.Open(kRestartNoticeWindow, OpenMode::kModal, stop);
}

}  // namespace

bool ConnectivityProbe(std::string_view url, milliseconds timeout, std::stop_token stop) {
  curl::Request request;
  request.url = std::string(url);
  request.header_lines = {"User-Agent: test", "Cache-Control: no-cache", "Pragma: no-cache"};
  // The page opening is the answer: its body would cost the shop's line a page every few seconds,
  // and a body cut short says nothing about the network.
  request.header_only = true;
  request.connect_timeout_ms = timeout.count();
  request.idle_timeout_ms = timeout.count();
  request.stop = std::move(stop);
  const curl::Reply reply = curl::Perform(request);
  return reply.ok() && reply.status >= 200 && reply.status < 400;
}

void StartupWorker(AppContext& app, std::stop_token stop) {
  WindowLayer& ui = app.ui();
  if (Probe(app, stop)) {
    StartWatchAndCountdown(app);
    ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kNetworkUp));
    ui.Hide(mw::kQrPicture);
    ui.Show(mw::kLoadingPicture);
    if (!FetchFirstCode(app, stop)) return;
  } else {
    if (stop.stop_requested()) return;
    ui.Hide(mw::kQrPicture);
    ui.Show(mw::kLoadingPicture);
    ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kNetworkDown));
    ShowUnreachable(ui);
    ui.SetText(mw::kCountdown, "");
    ui.SetTextColor(mw::kStatusLine, kGrey);
    // A probe that fails at once must not spin: the two texts alternate at their own pace, and
    // the probe's time-out sets the rest.
    for (;;) {
      ui.SetText(mw::kStatusLine, "实时检测网络连接中..  "_gbk);
      if (Probe(app, stop)) break;
      if (!WaitFor(stop, milliseconds(100))) return;
      ui.SetText(mw::kStatusLine, "实时检测网络连接中...."_gbk);
      if (!WaitFor(stop, milliseconds(100))) return;
    }
    ShowReachable(ui);
    ui.SetText(mw::kStatusLine, "请扫描登录微信"_gbk);
    ui.SetTextColor(mw::kStatusLine, kGreen);
    ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kNetworkUp));
    if (!FetchFirstCode(app, stop)) return;
    StartWatchAndCountdown(app);
  }
  if (stop.stop_requested()) return;
  SessionContext* session = &app.session;
  const LoginPacing pacing = app.pacing.login;
  if (!app.workers().Start(WorkerKind::kLoginPoll, [session, pacing](std::stop_token poll_stop) {
        LoginPollWorker(*session, poll_stop, pacing);
      })) {
    return;
  }
  ui.Show(mw::kQrPicture);
  ui.Hide(mw::kLoadingPicture);
  ui.SetText(mw::kStatusLine, "请扫描登录微信"_gbk);
  CheckVersion(app, stop);
}

void NetworkWatchWorker(AppContext& app, std::stop_token stop) {
  WindowLayer& ui = app.ui();
  ShowReachable(ui);
  for (;;) {
    if (!WaitFor(stop, app.pacing.probe_interval)) return;
    if (Probe(app, stop)) continue;
    // One lost answer is no lost network: ask again before giving up.
    if (!WaitFor(stop, app.pacing.probe_confirm_pause)) return;
    if (Probe(app, stop)) continue;
    if (stop.stop_requested()) return;
    break;
  }
  const bool waits = RestartsWhenNetworkReturns();
  if (waits && !StopSignIn(app)) return;
  FinishPayments(app);
  ui.SetInterval(mw::kOnlineTimer, 0);
  ui.SetText(mw::kNoticeLine, "未获取到版本更新！"_gbk);
  ui.Hide(mw::kUpdateButton);
  ui.SetText(mw::kCountdown, "");
  ui.SetText(mw::kOnlineTime, "");
  ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kNetworkDown));
  ui.Show(mw::kStatusLine);
  ui.SetTextColor(mw::kStatusLine, kRed);
  ui.SetText(mw::kStatusLine, "提示：网络错误"_gbk);
  ShowUnreachable(ui);
  (void)WriteSetting(Setting::kWindowMessage, Gbk(waits ? settings_text::kNetworkWaitMessage
                                                        : settings_text::kNoNetworkMessage));
  SignOut(app);
  // The session is gone: a close now needs no confirmation, a re-login no question.
  SessionOnline.store(0);
  NotSignedIn.store(1);
  app.state.awaiting_network.store(waits);
  if (!ui.Open(kNoticeWindow, OpenMode::kModal, stop) || !waits) return;
  if (!WaitForNetwork(app, stop)) return;
  RestartForTheNetwork(app, stop);
}

OnlineTime NextOnlineTime(OnlineTime time) {
  if (++time.seconds == 60) {
    time.seconds = 0;
    ++time.minutes;
  }
  if (time.minutes == 60) {
    time.minutes = 0;
    ++time.hours;
  }
  if (time.hours == 24) {
    time.hours = 0;
    ++time.days;
  }
  return time;
}

std::string OnlineTimeText(const OnlineTime& time) {
  std::string text;
  if (time.days != 0) text += std::to_string(time.days) + "天"_gbk;
  if (time.hours != 0) text += std::to_string(time.hours) + "小时"_gbk;
  if (time.minutes != 0) text += std::to_string(time.minutes) + "分钟"_gbk;
  if (text.empty()) text = "0分钟"_gbk;
  return "在线时长："_gbk + text;
}

void RegisterNetworkWatch(AppContext& app) {
  AppContext* shared = &app;
  app.session.network_watch = [shared](std::stop_token stop) { NetworkWatchWorker(*shared, stop); };
  app.ui().On(mw::kOnlineTimer, Event::kTick, [shared](const EventArgs&) {
    const OnlineTime time = NextOnlineTime(shared->state.online_time());
    shared->state.set_online_time(time);
    shared->ui().SetText(mw::kOnlineTime, OnlineTimeText(time));
  });
}

}  // namespace lanling
