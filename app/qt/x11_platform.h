// The few things the shell asks the X server for directly, through Qt's own connection (the
// screen grab through one of its own). On a platform without one (offscreen, Wayland) each is a
// quiet no-op.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QImage>
#include <QWidget>
#include <functional>

struct xcb_connection_t;

namespace lanling::gui {

// Qt's X connection; null when the platform has none.
[[nodiscard]] xcb_connection_t* XcbConnection();
// Whether a window manager announces itself on the root window.
[[nodiscard]] bool WindowManagerRunning();
// Whether a compositing manager owns the screen: without one a translucent window is drawn
// opaque.
[[nodiscard]] bool CompositorRunning();
// The same, asked over `connection` (null: false).
[[nodiscard]] bool CompositorRunning(xcb_connection_t* connection);
// The whole screen, over an X connection of its own so that any thread may ask; null without an
// X display.
[[nodiscard]] QImage GrabScreen();
// Tells `changed` on the interface thread whenever a compositing manager starts or stops owning
// the screen (Qt follows that selection through XFixes; its notices are read here).
class CompositorWatch final : public QAbstractNativeEventFilter {
 public:
  explicit CompositorWatch(std::function<void(bool running)> changed);
  ~CompositorWatch() override;
  CompositorWatch(const CompositorWatch&) = delete;
  CompositorWatch& operator=(const CompositorWatch&) = delete;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  std::function<void(bool)> changed_;
  int selection_notify_ = -1;  // the XFixes event code; -1 without the extension
  bool running_ = false;
};

// Puts `window` directly below `sibling` in the stacking order (their top-level frames).
void StackBelow(WId window, WId sibling);

}  // namespace lanling::gui
