// lanling-gallery: opens every window of the program in a typical state, on the real renderer,
// and writes one PNG per window (with its shadow) into the folder given. Used by
// scripts/screenshots.sh; the pictures of docs/ come from it.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/qt/asset_library.h"
#include "app/qt/shell.h"
#include "app/qt/window_view.h"
#include "app/tray_control.h"
#include "ui/gallery_states.h"
#include "ui/window_definitions.h"

namespace {

using namespace lanling;

void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// A stand-in for the account's avatar: initials on a coloured square, as PNG bytes.
std::string AvatarPng() {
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setFont(gui::TableFont({}, -12, false));
  if (argc != 2) {
    std::fprintf(stderr, "usage: lanling-gallery OUTPUT-FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  WindowLayer layer(ProgramWindows());
  gui::Shell shell(layer);
  const std::string avatar = AvatarPng();
  int failures = 0;
  for (const WindowDef& def : ProgramWindows()) {
    layer.Open(def.name, OpenMode::kModeless);
    FillGalleryState(layer, def.name, avatar);
    Settle(600);
    gui::WindowView* view = shell.View(def.name);
    if (view == nullptr || view->screen() == nullptr) {
      ++failures;
      continue;
    }
    const QRect area = view->frameGeometry().adjusted(-14, -14, 14, 14);
    const QPixmap shot =
        view->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString file =
        folder + "/" +
        QString::fromLatin1(def.name.data(), static_cast<qsizetype>(def.name.size())) + ".png";
    if (!shot.save(file)) ++failures;
    std::printf("%s\n", file.toLocal8Bit().constData());
    // Each small window is pictured alone.
    if (def.name == kMainWindow) {
      layer.SetWindowVisible(kMainWindow, false);
    } else {
      layer.Close(def.name);
    }
    Settle(200);
  }
  return failures == 0 ? 0 : 1;
}
