/*
 * Lets Alt+letter work as a hot key anywhere on the desktop by grabbing it on the X root window
 * through the application's XCB connection, once for each combination of NumLock and CapsLock.
 * Register records each granted key's identifier and keycode, nativeEventFilter matches incoming
 * key presses against that list and passes the identifier to the callback, and the destructor
 * ungrabs every recorded key. Without a connection the filter is never installed and every
 * registration returns 0.
 */
#include "app/qt/global_hot_keys.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/qt/x11_platform.h"

namespace lanling::gui {
namespace {

constexpr std::uint16_t kAlt = XCB_MOD_MASK_1;
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
constexpr std::uint16_t kCapsLock = XCB_MOD_MASK_LOCK;
// X matches a grab's modifiers exactly, so these four masks cover every on/off state of the two
// lock keys.
constexpr std::uint16_t kLockVariants[] = {0, kNumLock, kCapsLock, kNumLock | kCapsLock};

xcb_window_t Root(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

}  // namespace

GlobalHotKeys::GlobalHotKeys(std::function<void(int)> pressed)
    : pressed_(std::move(pressed)), connection_(XcbConnection()) {
  if (connection_ != nullptr) QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalHotKeys::~GlobalHotKeys() {
  if (connection_ == nullptr) return;
  QCoreApplication::instance()->removeNativeEventFilter(this);
  for (const Key& key : keys_) Ungrab(key.keycode);
  xcb_flush(connection_);
}

int GlobalHotKeys::Register(char letter) {
  // Every registration takes the next identifier, given or refused.
  const int id = next_id_++;
  if (connection_ == nullptr) {
    std::fprintf(stderr, "lanling: hot keys unavailable: no X display\n");
    return 0;
  }
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
      xcb_key_symbols_alloc(connection_), &xcb_key_symbols_free);
  // Key symbols of the letters are their lower-case ASCII codes.
  const auto keysym = static_cast<xcb_keysym_t>(letter - 'A' + 'a');
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
      xcb_key_symbols_get_keycode(symbols.get(), keysym), &std::free);
  // The returned list ends with XCB_NO_SYMBOL; only its first keycode is grabbed.
  if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
    std::fprintf(stderr, "lanling: hot key Alt+%c: no such key on this keyboard\n", letter);
    return 0;
  }
  const xcb_keycode_t keycode = codes.get()[0];
  bool held_elsewhere = false;
  for (std::uint16_t variant : kLockVariants) {
    const xcb_void_cookie_t cookie = xcb_grab_key_checked(
        connection_, 1, Root(connection_), static_cast<std::uint16_t>(kAlt | variant), keycode,
        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // Waiting for the reply to each grab makes a refusal known before Register returns; errors
    // other than XCB_ACCESS do not refuse the key.
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
      held_elsewhere = held_elsewhere || error->error_code == XCB_ACCESS;
      std::free(error);
    }
  }
  if (held_elsewhere) {
    // Releases whichever variants did succeed, so no partial grab is left behind.
    Ungrab(keycode);
    std::fprintf(stderr, "lanling: hot key Alt+%c is held by another program\n", letter);
    return 0;
  }
  keys_.push_back({id, keycode});
  return id;
}

void GlobalHotKeys::Ungrab(unsigned char keycode) {
  for (std::uint16_t variant : kLockVariants) {
    xcb_ungrab_key(connection_, keycode, Root(connection_),
                   static_cast<std::uint16_t>(kAlt | variant));
  }
}

bool GlobalHotKeys::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The high bit marks events sent by another client; masking it counts those too.
  if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
  const auto* press = static_cast<const xcb_key_press_event_t*>(message);
  // Only Alt is required here; any other modifiers held alongside it are not checked.
  if ((press->state & kAlt) == 0) return false;
  for (const Key& key : keys_) {
    if (key.keycode == press->detail) {
      pressed_(key.id);
      // Returning true consumes the press so Qt does not deliver it further.
      return true;
    }
  }
  return false;
}

}  // namespace lanling::gui
