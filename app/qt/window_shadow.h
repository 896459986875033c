// A soft drop shadow around a frameless window: a separate translucent window that lets clicks
// through, follows its target (move, resize, show, hide, minimise) and stays directly below it.
// It shows only while its target's window is mapped (exposed) on screen.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

class QWindow;

namespace lanling::gui {

class WindowShadow final : public QWidget {
 public:
  // The shadow lives as long as this object; the target must outlive it.
  WindowShadow(QWidget& target, QColor color, int size);
  ~WindowShadow() override;

  // The black 10-pixel shadow as a 100 x 100 picture: transparent inside, an alpha ramp of
  // 11 ... 137 across the edge band, rounded corners. Drawn as a nine-grid with 20 px corners.
  [[nodiscard]] static const QImage& Picture();
  // Where the shadow of a window with geometry `target` goes.
  [[nodiscard]] static QRect Around(const QRect& target, int size);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Follow(bool visible);
  void WatchHandle();

  QWidget& target_;
  QWindow* handle_ = nullptr;  // the target's native window, once it has one
  QColor color_;
  int size_;
  QPixmap picture_;
};

}  // namespace lanling::gui
