#include "session/session_init.h"

#include "session/sync_worker.h"
#include "support/formats/image_convert.h"
#include "support/runtime/stop_wait.h"
#include "support/text/gbk.h"
#include "ui/main_window.h"

namespace lanling {

void SessionInitWorker(SessionContext& context, std::stop_token stop, const LoginPacing& pacing) {
  namespace mw = main_window;
  WindowLayer& ui = context.ui;

  std::string avatar = context.login.avatar();
  // A failure keeps the picture as it came.
  (void)ConvertImage(avatar, kImageJpeg, "", avatar, false, kMaxAvatarPixels);
  if (stop.stop_requested()) return;
  context.login.set_avatar(avatar);
  ui.SetPicture(mw::kQrPicture, avatar);
  ui.Show(mw::kQrBadge);

  std::string nickname;
  context.session.InitSession(nickname);
  if (stop.stop_requested()) return;

  // The sync loop starts only now: a check or sync sent before the init reply would store a key
  // that the init then overwrites, or go out with no key at all.
  SessionContext* shared = &context;
  if (!context.workers.Start(WorkerKind::kSync, [shared](std::stop_token sync_stop) {
        SyncWorker(*shared, sync_stop);
      })) {
    return;
  }
  ui.SetText(mw::kNickname, nickname);
  ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kOnline));

  ui.SetTextColor(mw::kStatusLine, kTeal);
  ui.SetText(mw::kStatusLine, "数据获取成功"_gbk);
  context.payments.PrepareForPayments();
  if (!WaitFor(stop, pacing.success_notice)) return;
  // A payment may have come meanwhile and put a warning there for the owner: it stays.
  const bool status_untouched = ui.Text(mw::kStatusLine) == "数据获取成功"_gbk;
  if (status_untouched) ui.SetText(mw::kStatusLine, "");
  ui.SetText(mw::kSummary, "暂未获取今日汇总"_gbk);
  ui.Show(mw::kReloginButton);
  if (status_untouched) ui.Hide(mw::kStatusLine);
  ui.Hide(mw::kCountdown);
}

}  // namespace lanling
