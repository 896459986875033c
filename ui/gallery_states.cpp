/*
 * Puts windows into fixed sample content through WindowLayer setters, so that each window's
 * picture shows typical text and both shells' galleries match. FillGalleryState picks the content
 * by window name: the main window goes to SignedInMain, the two notice windows, the confirm,
 * update and feedback windows are filled here, and any other name leaves the layer untouched.
 * Every setter acts only on an open window, so the caller must open the window first. All program
 * text passes through Gbk before it reaches the layer.
 */
#include "ui/gallery_states.h"

#include "support/text/gbk.h"
#include "ui/dialog_windows.h"
#include "ui/feedback_window.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

namespace mw = main_window;

// Swaps the loading picture for avatar_png in the QR picture box, then fills the payment list and
// the status lines as they read once signed in.
void SignedInMain(WindowLayer& ui, const std::string& avatar_png) {
  ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kOnline));
  ui.Hide(mw::kLoadingPicture);
  ui.SetPicture(mw::kQrPicture, avatar_png);
  ui.Show(mw::kQrPicture);
  ui.SetText(mw::kStatusLine, Gbk("在线监听收款中"));
  ui.SetText(mw::kNickname, Gbk("岚铃小店"));
  ui.SetText(mw::kSummary, Gbk("今日第3笔收款，共计45.30元"));
  const char* amounts[] = {"12.50", "24.00", "8.80"};
  const char* times[] = {"2026-12-14 09:12:05", "2026-12-14 10:40:30", "2026-12-14 11:02:47"};
  for (int i = 0; i < 3; ++i) {
    // Each row gives one cell per column of kPaymentList, six in all. The remark and match-code
    // cells are left empty because those columns have width 0. For example, i = 0 yields "#1", the
    // first time and the currency prefix followed by "12.50".
    ui.AppendRow(mw::kPaymentList, {"#" + std::to_string(i + 1), times[i], "", "",
                                    Gbk("√ 收款成功"), Gbk("￥：") + amounts[i]});
  }
  ui.SetText(mw::kPaymentCount, Gbk("共计收款订单：3 笔 "));
  ui.SetText(mw::kNoticeLine, Gbk("当前已是最新版本"));
  ui.SetText(mw::kVersionLabel, Gbk("版本：2.0.4 Beta"));
  ui.SetText(mw::kNetworkState, Gbk("联网：正常"));
  ui.SetText(mw::kOnlineTime, Gbk("在线：0天2时15分8秒"));
  // kForwardLine starts hidden in the window table, so it has to be shown for its text to be seen.
  ui.Show(mw::kForwardLine);
  ui.SetText(mw::kForwardLine, Gbk("转发：在线"));
}

}  // namespace

void FillGalleryState(WindowLayer& ui, std::string_view window, const std::string& avatar_png) {
  if (window == kMainWindow) return SignedInMain(ui, avatar_png);
  if (window == kNoticeWindow || window == kRestartNoticeWindow) {
    // Both notice windows are built from the same control table, so one set of ids serves either
    // window name.
    const auto c = CountdownNoticeControls::For(window);
    ui.SetText(c.message, Gbk(window == kNoticeWindow
                                  ? "网络连接已断开，程序即将关闭，请检查网络后重新打开。"
                                  : "微信已在其它地方登录，程序即将自动重启，请重新扫码登录。"));
    ui.SetText(c.countdown, Gbk("5s后自动关闭"));
  } else if (window == kConfirmWindow) {
    ui.SetText(confirm_window::kQuestion, Gbk("确定要退出岚铃吗？退出后将不再播报收款。"));
  } else if (window == kUpdateWindow) {
    ui.SetText(update_window::kVersionText, Gbk("软件更新至：2.0.5 版本"));
  } else if (window == kFeedbackWindow) {
    namespace fw = feedback_window;
    ui.SetText(fw::kContentEdit, Gbk("收款播报很及时，希望可以增加按日导出记录的功能。"));
    // Plain ASCII digits, so no Gbk conversion is needed.
    ui.SetText(fw::kCharactersLeft, "1975");
    ui.SetText(fw::kMailStatus, Gbk("邮件服务器连接成功"));
    // The table starts the send button hidden and the spinner visible; reversing both pictures the
    // window after the mail check has succeeded.
    ui.Show(fw::kSendButton);
    ui.Hide(fw::kSpinner);
  }
}

}  // namespace lanling
