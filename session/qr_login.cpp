/*
 * Keeps a scannable login code on screen. RefreshLoginQr stops the workers that read the uuid and
 * cookies, fetches a new code, stores it in context.login, then restarts the login poll and the
 * network watch. QrCountdownWorker counts a code down, refreshes it and hands the countdown slot
 * to a successor. StartQrRefresh runs a refresh followed by a countdown in that slot. A
 * double-click on the picture replaces the running countdown and refreshes from the calling
 * thread.
 */
#include "session/qr_login.h"

#include <string>

#include "session/login_poll.h"
#include "support/runtime/stop_wait.h"
#include "support/text/gbk.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;

std::string CountdownText(int seconds) { return std::to_string(seconds) + "s 后刷新二维码"_gbk; }

}  // namespace

void RefreshLoginQr(SessionContext& context, std::stop_token stop, const LoginPacing& pacing) {
  WindowLayer& ui = context.ui;
  WorkerSlots& workers = context.workers;

  // No login poll may read the uuid and cookies while they change.
  if (!workers.Stop(WorkerKind::kStartup) || !workers.Stop(WorkerKind::kLoginPoll) ||
      !workers.Stop(WorkerKind::kNetworkWatch)) {
    // A worker that cannot be stopped ends the refresh before anything on screen changes.
    return;
  }

  ui.SetText(mw::kCountdown, CountdownText(59));
  ui.SetTextColor(mw::kStatusLine, kGrey);
  ui.SetText(mw::kStatusLine, "正在刷新更换二维码"_gbk);
  ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kNotScanned));
  ui.Hide(mw::kQrPicture);
  // On a false return from Wait the refresh ends with the code picture hidden.
  if (!ui.Wait(std::chrono::milliseconds(50), stop)) return;
  ui.Show(mw::kLoadingPicture);
  ui.SetPicture(mw::kQrPicture, "");

  std::string uuid = context.login.uuid();
  std::string image = context.session.FetchLoginQr(uuid);
  if (stop.stop_requested()) return;
  // Stored even when the fetch failed; FetchLoginQr then leaves the uuid as it was.
  context.login.set_uuid(uuid);
  ui.SetPicture(mw::kQrPicture, image);
  // The poll sends and updates these cookies, so they are copied in before it starts.
  context.login.set_cookies(context.session.CopyCookies());

  // Without a picture there is nothing to scan; the loading picture stays until the next
  // countdown refresh tries again.
  if (image.empty()) return;

  ui.Show(mw::kQrPicture);
  ui.Hide(mw::kLoadingPicture);
  ui.SetTextColor(mw::kStatusLine, kGreen);
  ui.SetText(mw::kStatusLine, "请扫描登录微信"_gbk);

  SessionContext* shared = &context;
  if (!workers.Start(WorkerKind::kLoginPoll, [shared, pacing](std::stop_token poll_stop) {
        LoginPollWorker(*shared, poll_stop, pacing);
      })) {
    return;
  }
  // Started only after the poll has started, and only when a watch is set.
  if (context.network_watch) {
    (void)workers.Start(WorkerKind::kNetworkWatch, context.network_watch);
  }
}

bool StartQrCountdown(SessionContext& context, const LoginPacing& pacing) {
  SessionContext* shared = &context;
  return context.workers.Start(WorkerKind::kQrCountdown,
                               [shared, pacing](std::stop_token countdown_stop) {
                                 QrCountdownWorker(*shared, countdown_stop, pacing);
                               });
}

bool StartQrRefresh(SessionContext& context, const LoginPacing& pacing) {
  SessionContext* shared = &context;
  return context.workers.Start(WorkerKind::kQrCountdown, [shared, pacing](std::stop_token stop) {
    RefreshLoginQr(*shared, stop, pacing);
    if (stop.stop_requested()) return;
    shared->ui.Hide(mw::kQrBadge);
    QrCountdownWorker(*shared, stop, pacing);
  });
}

void QrCountdownWorker(SessionContext& context, std::stop_token stop, const LoginPacing& pacing) {
  // With the default tick of 1000 ms, 59 steps give a code about a minute before it is replaced.
  for (int seconds = 59; seconds >= 1; --seconds) {
    context.ui.SetText(mw::kCountdown, CountdownText(seconds));
    if (!WaitFor(stop, pacing.countdown_tick)) return;
  }
  RefreshLoginQr(context, stop, pacing);
  if (stop.stop_requested()) return;
  // The successor takes this worker's slot; hiding the badge is this one's way out.
  if (!StartQrCountdown(context, pacing)) return;
  context.ui.Hide(mw::kQrBadge);
}

void HandleQrDoubleClick(SessionContext& context, const LoginPacing& pacing) {
  // A confirmed login disables the picture; nothing to refresh then.
  if (!context.ui.IsEnabled(mw::kQrPicture)) return;
  (void)context.workers.Stop(WorkerKind::kQrCountdown);
  (void)StartQrCountdown(context, pacing);
  // A default stop_token can never be stopped, so this refresh runs to its end on the calling
  // thread while the countdown started just before is already ticking.
  RefreshLoginQr(context, {}, pacing);
  context.ui.Hide(mw::kQrBadge);
}

void RegisterQrDoubleClick(SessionContext& context, const LoginPacing& pacing) {
  SessionContext* shared = &context;
  // The handler keeps a plain pointer, so the context has to outlive the registration.
  context.ui.On(mw::kQrPicture, Event::kDoubleClick,
                [shared, pacing](const EventArgs&) { HandleQrDoubleClick(*shared, pacing); });
}

}  // namespace lanling
