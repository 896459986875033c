// The few things the shell asks the X server for directly, through Qt's own connection (the
// screen grab through one of its own). On a platform without one (offscreen, Wayland) each is a
// quiet no-op.
#pragma once

#include <QImage>
#include <QWidget>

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
// Puts `window` directly below `sibling` in the stacking order (their top-level frames).
void StackBelow(WId window, WId sibling);

}  // namespace lanling::gui
