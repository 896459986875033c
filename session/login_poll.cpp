#include "session/login_poll.h"

#include <chrono>
#include <string>

#include "session/qr_login.h"
#include "session/session_init.h"
#include "support/runtime/process_flags.h"
#include "support/text/gbk.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;

// The account that confirmed the login may not use the web client. Asking again would get the
// same answer, so the countdown stops and the message stays until the owner refreshes the code.
void ShowWebLoginRefused(SessionContext& context) {
  if (!context.workers.Stop(WorkerKind::kQrCountdown)) return;
  WindowLayer& ui = context.ui;
  ui.SetText(mw::kCountdown, "");
  ui.Show(mw::kStatusLine);
  ui.SetTextColor(mw::kStatusLine, kRed);
  ui.SetText(mw::kStatusLine, Gbk(kWebLoginRefusedText));
}

// The logging-in view. It is shown by the session-init worker as its first step, so that a
// window saying "登录中" always has that worker behind it, and so that the worker's later online
// title can never be overwritten by this one.
void ShowLoggingIn(SessionContext& context) {
  WindowLayer& ui = context.ui;
  ui.SetText(mw::kStatusLine, "获取数据信息"_gbk);
  ui.SetText(mw::kCountdown, "");
  ui.SetEnabled(mw::kQrPicture, false);
  ui.SetCursor(mw::kQrPicture, Cursor::kArrow);
  ui.SetInterval(mw::kOnlineTimer, mw::kOnlineTickMs);
  SessionOnline = 1;
  NotSignedIn = 0;
  ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kLoggingIn));
}

}  // namespace

void LoginPollWorker(SessionContext& context, std::stop_token stop, const LoginPacing& pacing) {
  WindowLayer& ui = context.ui;

  ui.Show(mw::kCountdown);
  ui.Show(mw::kStatusLine);
  ui.SetTextColor(mw::kStatusLine, kGreen);
  ui.SetText(mw::kStatusLine, "请扫描登录微信"_gbk);

  Backoff failed(pacing.failed_poll_pause, pacing.failed_poll_pause_cap);
  while (true) {
    const auto round_start = std::chrono::steady_clock::now();
    const std::string uuid = context.login.uuid();
    std::string cookies = context.login.cookies();
    std::string avatar = context.login.avatar();
    const int code = context.session.PollLogin(uuid, cookies, avatar);
    if (stop.stop_requested()) return;
    context.login.set_cookies(cookies);

    if (code == kLoginExpired) {
      // A new code now rather than at the end of the countdown; its refresh ends this worker. A
      // host that calls every new code expired at once would make that a loop of fetches, so
      // expiries are spaced like other quick replies; the first one is never held up.
      const auto last_expiry = context.login.last_expiry();
      if (last_expiry && !PaceRound(pacing.pause, stop, *last_expiry, pacing.quick_reply_spacing)) {
        return;
      }
      context.login.set_last_expiry(std::chrono::steady_clock::now());
      (void)StartQrRefresh(context, pacing);
      return;
    }
    if (code == kLoginScanned) {
      context.login.set_avatar(avatar);
      ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kScanned));
      ui.Show(mw::kStatusLine);
      ui.Show(mw::kCountdown);
      ui.SetTextColor(mw::kStatusLine, kGrey);
      ui.SetText(mw::kStatusLine, "请确认登录微信"_gbk);
      ui.Show(mw::kQrBadge);
    }
    if (code == kLoginConfirmed) {
      const TicketResult ticket = context.session.ExchangeTicket();
      if (stop.stop_requested()) return;
      if (ticket.ok) break;
      if (ticket.ret == kTicketRetWebLoginRefused) {
        if (context.session.desktop_login()) {
          ShowWebLoginRefused(context);
          return;
        }
        // Many accounts the web login refuses sign in in desktop mode: a new code in that mode,
        // and the owner scans once more. Its refresh ends this worker.
        context.session.UseDesktopLogin();
        (void)StartQrRefresh(context, pacing);
        return;
      }
    } else if (code != kLoginUnknown) {
      // An answer: ask again, at once after a held poll, after a moment when it came at once.
      failed.Reset();
      if (!PaceRound(pacing.pause, stop, round_start, pacing.quick_reply_spacing)) return;
      continue;
    }
    // No usable answer, or a confirmed login whose tickets did not come: a short pause so that a
    // dead network or a refusing server is not asked in a tight loop.
    if (!pacing.pause(stop, failed.next())) return;
    failed.Grow();
  }

  // The code on screen stays; nothing replaces it any more.
  if (!context.workers.Stop(WorkerKind::kQrCountdown) || stop.stop_requested()) return;
  SessionContext* shared = &context;
  (void)context.workers.Start(WorkerKind::kSessionInit,
                              [shared, pacing](std::stop_token init_stop) {
                                if (init_stop.stop_requested()) return;
                                ShowLoggingIn(*shared);
                                SessionInitWorker(*shared, init_stop, pacing);
                              });
}

}  // namespace lanling
