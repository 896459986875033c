#include "session/login_poll.h"

#include <algorithm>
#include <string>

#include "session/session_init.h"
#include "support/text/gbk.h"
#include "support/runtime/process_flags.h"
#include "support/runtime/stop_wait.h"
#include "ui/main_window.h"

namespace lanling {

void LoginPollWorker(SessionContext& context, std::stop_token stop, const LoginPacing& pacing) {
  namespace mw = main_window;
  WindowLayer& ui = context.ui;

  ui.Show(mw::kCountdown);
  ui.Show(mw::kStatusLine);
  ui.SetTextColor(mw::kStatusLine, kGreen);
  ui.SetText(mw::kStatusLine, "请扫描登录微信"_gbk);

  auto pause = pacing.failed_poll_pause;
  while (true) {
    const std::string uuid = context.login.uuid();
    std::string cookies = context.login.cookies();
    std::string avatar = context.login.avatar();
    const int code = context.session.PollLogin(uuid, cookies, avatar);
    if (stop.stop_requested()) return;
    context.login.set_cookies(cookies);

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
      if (context.session.ExchangeTicket()) break;
      if (stop.stop_requested()) return;
    } else if (code != kLoginUnknown) {
      // The login host held the request or answered: ask again at once.
      pause = pacing.failed_poll_pause;
      continue;
    }
    // No usable answer, or a confirmed login whose tickets did not come: a short pause so that a
    // dead network or a refusing server is not asked in a tight loop.
    if (!WaitFor(stop, pause)) return;
    pause = std::min(pause * 2, pacing.failed_poll_pause_cap);
  }

  // The code on screen stays; nothing replaces it any more.
  if (!context.workers.Stop(WorkerKind::kQrCountdown)) return;

  // The window changes come before the init worker starts, so that its later online title can
  // never be overwritten by this one.
  ui.SetText(mw::kStatusLine, "获取数据信息"_gbk);
  ui.SetText(mw::kCountdown, "");
  ui.SetEnabled(mw::kQrPicture, false);
  ui.SetCursor(mw::kQrPicture, Cursor::kArrow);
  ui.SetInterval(mw::kOnlineTimer, mw::kOnlineTickMs);
  SessionOnline = 1;
  NotSignedIn = 0;
  ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kLoggingIn));

  SessionContext* shared = &context;
  (void)context.workers.Start(WorkerKind::kSessionInit,
                              [shared, pacing](std::stop_token init_stop) {
                                SessionInitWorker(*shared, init_stop, pacing);
                              });
}

}  // namespace lanling
