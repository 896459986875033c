// System-wide hot keys: Alt+letter grabbed on the X root window, with the NumLock and CapsLock
// variants so that the lock keys do not disable them.
#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>
#include <vector>

struct xcb_connection_t;

namespace lanling::gui {

class GlobalHotKeys final : public QAbstractNativeEventFilter {
 public:
  // `pressed` receives the identifier of a registered key when it is pressed.
  explicit GlobalHotKeys(std::function<void(int)> pressed);
  ~GlobalHotKeys() override;
  GlobalHotKeys(const GlobalHotKeys&) = delete;
  GlobalHotKeys& operator=(const GlobalHotKeys&) = delete;

  // Grabs Alt+`letter` ('A'..'Z'). Returns its identifier (33001, 33002, ...), or 0 when there is
  // no X connection or another program holds the key; the reason goes to standard error.
  int Register(char letter);

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  struct Key {
    int id = 0;
    unsigned char keycode = 0;
  };
  void Ungrab(unsigned char keycode);

  std::function<void(int)> pressed_;
  xcb_connection_t* connection_ = nullptr;
  std::vector<Key> keys_;
  int next_id_ = 33001;
};

}  // namespace lanling::gui
