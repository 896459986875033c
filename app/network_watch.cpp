#include "app/network_watch.h"

#include "app/exit_control.h"
#include "app/version_check.h"
#include "session/login_poll.h"
#include "session/qr_login.h"
#include "support/net/curl_transfer.h"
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
  (void)WriteSetting(Setting::kWindowMessage, Gbk(settings_text::kNoNetworkMessage));
  SignOut(app);
  (void)ui.Open(kNoticeWindow, OpenMode::kModal, stop);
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
