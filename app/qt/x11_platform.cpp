#include "app/qt/x11_platform.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSysInfo>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace lanling::gui {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_window_t Root(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  return xcb_setup_roots_iterator(setup).data->root;
}

// The child of the root window that holds `window` (a window manager's frame, or itself).
xcb_window_t TopLevel(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_window_t root = Root(connection);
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
  Reply<xcb_get_property_reply_t> property(
      xcb_get_property_reply(
          connection,
          xcb_get_property(connection, 0, Root(connection), atom, XCB_ATOM_WINDOW, 0, 1), nullptr),
      &std::free);
  return property && xcb_get_property_value_length(property.get()) >= 4;
}

bool CompositorRunning() { return CompositorRunning(XcbConnection()); }

bool CompositorRunning(xcb_connection_t* connection) {
  if (connection == nullptr) return false;
  const xcb_atom_t atom = ExistingAtom(connection, "_NET_WM_CM_S0");
  if (atom == XCB_NONE) return false;
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr),
      &std::free);
  return owner && owner->owner != XCB_NONE;
}

QImage GrabScreen() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(nullptr, &screen_number), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get()) != 0) return {};
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int skip = 0; skip < screen_number && screens.rem > 0; ++skip) xcb_screen_next(&screens);
  if (screens.rem == 0) return {};
  const xcb_screen_t& screen = *screens.data;
  // Only the true-colour layout every current server uses: 32 bits a pixel, rows padded to 32
  // bits, least significant byte first, which is QImage's RGB32 on this machine.
  bool four_bytes = false;
  for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem > 0;
       xcb_format_next(&format)) {
    if (format.data->depth == screen.root_depth) {
      four_bytes = format.data->bits_per_pixel == 32 && format.data->scanline_pad == 32;
    }
  }
  if (!four_bytes || screen.root_depth < 24 ||
      setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
      QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
    return {};
  }
  const int width = screen.width_in_pixels;
  const int height = screen.height_in_pixels;
  Reply<xcb_get_image_reply_t> image(
      xcb_get_image_reply(
          connection.get(),
          xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen.root, 0, 0,
                        static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0U),
          nullptr),
      &std::free);
  if (!image) return {};
  const std::int64_t row = std::int64_t{width} * 4;
  if (xcb_get_image_data_length(image.get()) < row * height) return {};
  return QImage(xcb_get_image_data(image.get()), width, height, static_cast<qsizetype>(row),
                QImage::Format_RGB32)
      .copy();
}

CompositorWatch::CompositorWatch(std::function<void(bool running)> changed)
    : changed_(std::move(changed)) {
  xcb_connection_t* connection = XcbConnection();
  if (connection == nullptr) return;
  constexpr std::string_view kXFixes = "XFIXES";
  Reply<xcb_query_extension_reply_t> extension(
      xcb_query_extension_reply(
          connection,
          xcb_query_extension(connection, static_cast<std::uint16_t>(kXFixes.size()),
                              kXFixes.data()),
          nullptr),
      &std::free);
  if (!extension || extension->present == 0) return;
  constexpr int kSelectionNotify = 0;  // XFixesSelectionNotify, relative to the first event
  selection_notify_ = extension->first_event + kSelectionNotify;
  running_ = CompositorRunning(connection);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

CompositorWatch::~CompositorWatch() {
  if (selection_notify_ >= 0 && QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

bool CompositorWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) != selection_notify_) return false;
  // Any selection's owner changed (the clipboard's too): ask for the compositor's own.
  const bool running = CompositorRunning(XcbConnection());
  if (running != running_) {
    running_ = running;
    changed_(running);
  }
  return false;
}

void StackBelow(WId window, WId sibling) {
  xcb_connection_t* connection = XcbConnection();
  if (connection == nullptr) return;
  const xcb_window_t above = TopLevel(connection, static_cast<xcb_window_t>(sibling));
  const std::uint32_t values[] = {above, XCB_STACK_MODE_BELOW};
  xcb_configure_window(connection, static_cast<xcb_window_t>(window),
                       XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  xcb_flush(connection);
}

}  // namespace lanling::gui
