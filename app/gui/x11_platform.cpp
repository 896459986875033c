/*
 * Asks the X server directly over Qt's own connection whether a window manager or compositor is
 * present, and restacks one window below another's top-level frame. Helpers free XCB replies, look
 * up atoms without creating them and climb the window tree to the root's child. Each public call
 * returns false or does nothing when there is no X connection.
 */
#include "app/gui/x11_platform.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace lanling::gui {
namespace {

// XCB replies are allocated with malloc and released here with free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_window_t Root(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  return xcb_setup_roots_iterator(setup).data->root;
}

// The child of the root window that holds `window` (a window manager's frame, or itself).
xcb_window_t TopLevel(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_window_t root = Root(connection);
  // At most 16 levels are climbed; a failed query returns the window reached so far.
  for (int depth = 0; depth < 16; ++depth) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
    if (!tree || tree->parent == root || tree->parent == XCB_NONE) return window;
    window = tree->parent;
  }
  return window;
}

// The atom of `name` when the server already knows it (someone announced it); XCB_NONE if not.
xcb_atom_t ExistingAtom(xcb_connection_t* connection, std::string_view name) {
  // only_if_exists is 1, so an unknown name is not created and comes back as XCB_NONE.
  Reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data()),
          nullptr),
      &std::free);
  return atom ? atom->atom : XCB_NONE;
}

}  // namespace

xcb_connection_t* XcbConnection() {
  auto* x11 =
      qApp == nullptr ? nullptr : qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 == nullptr ? nullptr : x11->connection();
}

bool WindowManagerRunning() {
  xcb_connection_t* connection = XcbConnection();
  if (connection == nullptr) return false;
  const xcb_atom_t atom = ExistingAtom(connection, "_NET_SUPPORTING_WM_CHECK");
  if (atom == XCB_NONE) return false;
  // The root property must hold at least one 32-bit window id, that is 4 bytes.
  Reply<xcb_get_property_reply_t> property(
      xcb_get_property_reply(
          connection,
          xcb_get_property(connection, 0, Root(connection), atom, XCB_ATOM_WINDOW, 0, 1), nullptr),
      &std::free);
  return property && xcb_get_property_value_length(property.get()) >= 4;
}

bool CompositorRunning() {
  xcb_connection_t* connection = XcbConnection();
  if (connection == nullptr) return false;
  const xcb_atom_t atom = ExistingAtom(connection, "_NET_WM_CM_S0");
  if (atom == XCB_NONE) return false;
  // Screen 0's compositing-manager selection has an owner only while a compositor runs.
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr),
      &std::free);
  return owner && owner->owner != XCB_NONE;
}

void StackBelow(WId window, WId sibling) {
  xcb_connection_t* connection = XcbConnection();
  if (connection == nullptr) return;
  // Only the sibling is lifted to its top-level frame; `window` is configured as given.
  const xcb_window_t above = TopLevel(connection, static_cast<xcb_window_t>(sibling));
  const std::uint32_t values[] = {above, XCB_STACK_MODE_BELOW};
  xcb_configure_window(connection, static_cast<xcb_window_t>(window),
                       XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  // Flush sends the request without waiting for a reply.
  xcb_flush(connection);
}

}  // namespace lanling::gui
