// lanling-gallery: opens every window of the program in a typical state, on the real renderer,
// and writes one PNG per window (with its shadow) into the folder given. Used by
// scripts/screenshots.sh; the pictures of docs/ come from it.
#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QDir>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/gui/asset_library.h"
#include "app/gui/shell.h"
#include "app/gui/window_view.h"
#include "app/tray_control.h"
#include "support/text/gbk.h"
#include "ui/dialog_windows.h"
#include "ui/feedback_window.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace {

using namespace lanling;
namespace mw = main_window;

// Runs a local event loop for `ms` milliseconds so posted change notices and painting are
// processed before the caller goes on.
void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// A stand-in for the account's avatar: initials on a coloured square, as PNG bytes.
std::string AvatarPng() {
  // A 99x99 blue square with one white character centred on it, saved as PNG into an in-memory
  // buffer.
  QImage image(99, 99, QImage::Format_RGB32);
  image.fill(QColor(0x3B, 0x6E, 0xA8));
  QPainter painter(&image);
  painter.setPen(Qt::white);
  painter.setFont(gui::TableFont({}, -40, true));
  painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8("岚"));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Puts the main window in its signed-in look: title, avatar in place of the loading picture,
// status texts and three payment rows.
void SignedInMain(WindowLayer& ui) {
  ui.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kOnline));
  ui.Hide(mw::kLoadingPicture);
  ui.SetPicture(mw::kQrPicture, AvatarPng());
  ui.Show(mw::kQrPicture);
  ui.SetText(mw::kStatusLine, Gbk("在线监听收款中"));
  ui.SetText(mw::kNickname, Gbk("岚铃小店"));
  ui.SetText(mw::kSummary, Gbk("今日第3笔收款，共计45.30元"));
  const char* amounts[] = {"12.50", "24.00", "8.80"};
  const char* times[] = {"2026-12-14 09:12:05", "2026-12-14 10:40:30", "2026-12-14 11:02:47"};
  // Each row has six cells: number, time, two empty ones, result and amount.
  for (int i = 0; i < 3; ++i) {
    ui.AppendRow(mw::kPaymentList,
                 {"#" + std::to_string(i + 1), times[i], "", "", Gbk("√ 收款成功"),
                  Gbk("￥：") + amounts[i]});
  }
  ui.SetText(mw::kPaymentCount, Gbk("共计收款订单：3 笔 "));
  ui.SetText(mw::kNoticeLine, Gbk("当前已是最新版本"));
  ui.SetText(mw::kVersionLabel, Gbk("版本：2.0.4 Beta"));
  ui.SetText(mw::kNetworkState, Gbk("联网：正常"));
  ui.SetText(mw::kOnlineTime, Gbk("在线：0天2时15分8秒"));
  ui.Show(mw::kForwardLine);
  ui.SetText(mw::kForwardLine, Gbk("转发：在线"));
}

// Gives each window sample content; windows not named here open as defined.
void Fill(WindowLayer& ui, std::string_view window) {
  if (window == kMainWindow) return SignedInMain(ui);
  if (window == kNoticeWindow || window == kRestartNoticeWindow) {
    // The two countdown notices take their control ids from For, by window name.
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
    ui.SetText(fw::kCharactersLeft, "1975");
    ui.SetText(fw::kMailStatus, Gbk("邮件服务器连接成功"));
    ui.Show(fw::kSendButton);
    ui.Hide(fw::kSpinner);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setFont(gui::TableFont({}, -12, false));
  // The argument is checked after QApplication exists, since its constructor may take Qt's own
  // options out of argv.
  if (argc != 2) {
    std::fprintf(stderr, "usage: lanling-gallery OUTPUT-FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  WindowLayer layer(ProgramWindows());
  gui::Shell shell(layer);
  int failures = 0;
  // Each window is opened modeless, filled, given 600 ms to show, captured, then put away before
  // the next one.
  for (const WindowDef& def : ProgramWindows()) {
    layer.Open(def.name, OpenMode::kModeless);
    Fill(layer, def.name);
    Settle(600);
    gui::WindowView* view = shell.View(def.name);
    // A window with no view or no screen counts as a failure and is skipped.
    if (view == nullptr || view->screen() == nullptr) {
      ++failures;
      continue;
    }
    // 14 pixels on each side take in the shadow: a 400x300 frame gives a 428x328 grab.
    const QRect area = view->frameGeometry().adjusted(-14, -14, 14, 14);
    // Window id 0 grabs that area of the whole screen, so whatever is drawn there is captured.
    const QPixmap shot = view->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString file = folder + "/" + QString::fromLatin1(def.name.data(), static_cast<qsizetype>(def.name.size())) + ".png";
    if (!shot.save(file)) ++failures;
    // The path is printed even when saving failed.
    std::printf("%s\n", file.toLocal8Bit().constData());
    // Each small window is pictured alone.
    if (def.name == kMainWindow) {
      // The main window is hidden, not closed.
      layer.SetWindowVisible(kMainWindow, false);
    } else {
      layer.Close(def.name);
    }
    // Lets the hide or close be processed before the next window opens.
    Settle(200);
  }
  // Exit 1 when any window could not be shot or saved; 2 is for bad usage.
  return failures == 0 ? 0 : 1;
}
