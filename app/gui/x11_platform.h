// The few things the shell asks the X server for directly, through Qt's own connection. On a
// platform without one (offscreen, Wayland) each is a quiet no-op.
#pragma once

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
// Puts `window` directly below `sibling` in the stacking order (their top-level frames).
void StackBelow(WId window, WId sibling);

}  // namespace lanling::gui
