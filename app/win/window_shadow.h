// A soft drop shadow behind one borderless window: a layered window with per-pixel alpha that
// lets clicks through, sits directly below its target and follows it through move, minimise,
// hide and close. Interface thread only.
#pragma once

struct HWND__;

namespace lanling::win {

class WindowShadow final {
 public:
  explicit WindowShadow(HWND__* target);
  ~WindowShadow();
  WindowShadow(const WindowShadow&) = delete;
  WindowShadow& operator=(const WindowShadow&) = delete;

  // Call whenever the target moved, changed size, was shown, hidden, minimised or restacked.
  void Follow();
  [[nodiscard]] HWND__* handle() const { return hwnd_; }

 private:
  void Draw(int width, int height);

  HWND__* target_;
  HWND__* hwnd_ = nullptr;
  int drawn_width_ = 0;
  int drawn_height_ = 0;
};

}  // namespace lanling::win
