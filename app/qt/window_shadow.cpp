/*
 * Draws a soft shadow as its own translucent, click-through window around a target widget. The
 * shared picture is built once from the shadow alpha table; each shadow copies it, recolours it if
 * asked and keeps it as a pixmap. Event filters on both the target widget and its native QWindow
 * call Follow on moves, resizes, state changes, shows, hides and exposes. Follow either hides the
 * shadow or sizes it around the target's frame and restacks it just below the target. paintEvent
 * then stretches the picture over whatever size the shadow has.
 */
#include "app/qt/window_shadow.h"

#include <QEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "app/qt/x11_platform.h"
#include "ui/shadow_band.h"

namespace lanling::gui {
namespace {

constexpr int kPictureSide = kShadowPictureSide;
constexpr int kCorner = kShadowCorner;

// The alpha table is read in row-major order (index y * side + x), so it must hold side * side
// entries; each pixel is black and carries only the table's alpha.
QImage MakePicture() {
  QImage image(kPictureSide, kPictureSide, QImage::Format_ARGB32);
  const ShadowPicture& alpha = ShadowAlphaPicture();
  for (int y = 0; y < kPictureSide; ++y) {
    for (int x = 0; x < kPictureSide; ++x) {
      image.setPixel(x, y, qRgba(0, 0, 0, alpha[static_cast<std::size_t>(y * kPictureSide + x)]));
    }
  }
  return image;
}

}  // namespace

const QImage& WindowShadow::Picture() {
  // A function-local static is built on the first call only; every later call and every shadow
  // gets the same image.
  static const QImage picture = MakePicture();
  return picture;
}

QRect WindowShadow::Around(const QRect& target, int size) {
  // The rectangle grows by `size` on all four sides, e.g. a 300 x 200 target at (100, 100) with
  // size 10 gives a 320 x 220 shadow at (90, 90).
  return target.adjusted(-size, -size, size, size);
}

WindowShadow::WindowShadow(QWidget& target, QColor color, int size)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      target_(target),
      color_(color),
      size_(size) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Showing the shadow must not take activation away from the target it surrounds.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName(QStringLiteral("WindowShadow"));
  // This is a copy, so recolouring it leaves the cached picture untouched for other shadows.
  QImage picture = Picture();
  if (color_ != Qt::black) {
    // Other colours keep the ramp and change the hue.
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        picture.setPixel(
            x, y, qRgba(color_.red(), color_.green(), color_.blue(), qAlpha(picture.pixel(x, y))));
      }
    }
  }
  picture_ = QPixmap::fromImage(picture);
  // The filter is installed before the first Follow, so no move or show after construction is
  // missed.
  target_.installEventFilter(this);
  WatchHandle();
  // Following at once lets a shadow made for a target that is already on screen appear without
  // waiting for an event.
  Follow(target_.isVisible());
}

WindowShadow::~WindowShadow() {
  // Both filters come off, so neither the target nor its QWindow calls into a destroyed shadow.
  target_.removeEventFilter(this);
  if (handle_ != nullptr) handle_->removeEventFilter(this);
}

// A window manager hides a window without telling the widget: on another desktop, or iconified
// by the manager's own hands, its X window is unmapped, which its QWindow hears as an expose.
void WindowShadow::WatchHandle() {
  QWindow* handle = target_.windowHandle();
  // The target's QWindow can be created or replaced after construction. Returning when it is
  // unchanged keeps the filter from being installed twice on the same handle.
  if (handle == handle_) return;
  if (handle_ != nullptr) handle_->removeEventFilter(this);
  handle_ = handle;
  if (handle_ != nullptr) handle_->installEventFilter(this);
}

bool WindowShadow::eventFilter(QObject* watched, QEvent* event) {
  // Expose events arrive on both mapping and unmapping; Follow reads isExposed to tell them apart.
  if (watched == handle_ && event->type() == QEvent::Expose) {
    Follow(target_.isVisible());
  } else if (watched == &target_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        Follow(target_.isVisible());
        break;
      case QEvent::Show:
      case QEvent::WindowActivate:
      case QEvent::WinIdChange:
        WatchHandle();
        Follow(true);
        // The target's own window may be mapped only after this event: restack once it is.
        QTimer::singleShot(0, this, [this] { Follow(target_.isVisible()); });
        break;
      case QEvent::Hide:
        Follow(false);
        break;
      default:
        break;
    }
  }
  // The base result is passed on, so the target still receives every event it watches.
  return QWidget::eventFilter(watched, event);
}

void WindowShadow::Follow(bool visible) {
  const QWindow* handle = target_.windowHandle();
  if (!visible || target_.isMinimized() || target_.isMaximized() || handle == nullptr ||
      !handle->isExposed()) {
    hide();
    return;
  }
  const QRect area = target_.frameGeometry();
  // A frame with no size yet leaves the shadow as it was and skips restacking.
  if (area.width() == 0 || area.height() == 0) return;
  setGeometry(Around(area, size_));
  if (!isVisible()) show();
  // Restacking on every call, and not only on the first show, keeps the shadow directly below the
  // target after the target is raised.
  StackBelow(winId(), target_.winId());
  update();
}

void WindowShadow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // Source mode replaces instead of blending, so this fill leaves every pixel fully transparent
  // before the pieces are drawn.
  painter.fillRect(rect(), Qt::transparent);
  const int w = width();
  const int h = height();
  // The corner shrinks for small shadows: if the corner were 20 and the shadow 30 px high, c
  // becomes 15, the middle row's height h - 2c is 0 and that row is skipped.
  const int c = std::min({kCorner, w / 2, h / 2});
  const int side = kPictureSide;
  // The nine-grid: corners unscaled, edges stretched along their length, centre both ways.
  const QRect src_x[3] = {{0, 0, c, 0}, {c, 0, side - 2 * c, 0}, {side - c, 0, c, 0}};
  const QRect dst_x[3] = {{0, 0, c, 0}, {c, 0, w - 2 * c, 0}, {w - c, 0, c, 0}};
  const QRect src_y[3] = {{0, 0, 0, c}, {0, c, 0, side - 2 * c}, {0, side - c, 0, c}};
  const QRect dst_y[3] = {{0, 0, 0, c}, {0, c, 0, h - 2 * c}, {0, h - c, 0, c}};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const QRect source(src_x[column].x(), src_y[row].y(), src_x[column].width(),
                         src_y[row].height());
      const QRect target(dst_x[column].x(), dst_y[row].y(), dst_x[column].width(),
                         dst_y[row].height());
      if (target.isEmpty() || source.isEmpty()) continue;
      painter.drawPixmap(target, picture_, source);
    }
  }
}

}  // namespace lanling::gui
