/*
 * Implements WindowShadow: a click-through layered popup whose pixels are black, with alpha taken
 * from ShadowAlphaAt, and which is kShadowBand larger than its target on every side. Follow is the
 * only driver. It hides the shadow when the target can't be seen, redraws the bitmap only when the
 * size changed, copies the target's topmost state and places the shadow just behind the target.
 */
#include <windows.h>

#include <cstdint>

#include "app/win/pictures.h"
#include "app/win/window_shadow.h"
#include "ui/shadow_band.h"

namespace lanling::win {
namespace {

const wchar_t* ShadowClass() {
  // The class is registered once, on the first call; every later call returns the same name.
  static const wchar_t* const name = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"LanlingShadow";
    RegisterClassExW(&window_class);
    return L"LanlingShadow";
  }();
  return name;
}

}  // namespace

// The shadow has no owner and zero size until Follow sizes and places it.
WindowShadow::WindowShadow(HWND target) : target_(target) {
  // Transparent to the mouse and never active: the shadow is no window to the user.
  hwnd_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                          ShadowClass(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
}

WindowShadow::~WindowShadow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void WindowShadow::Follow() {
  if (hwnd_ == nullptr) return;
  RECT area{};
  // Hidden while the target is hidden or minimised, or when its rectangle can't be read.
  if (!IsWindowVisible(target_) || IsIconic(target_) || !GetWindowRect(target_, &area)) {
    ShowWindow(hwnd_, SW_HIDE);
    return;
  }
  // A 400 by 300 target with a 10-pixel band gives a 420 by 320 shadow, placed 10 pixels left of
  // and above the target.
  const int width = area.right - area.left + 2 * kShadowBand;
  const int height = area.bottom - area.top + 2 * kShadowBand;
  if (width != drawn_width_ || height != drawn_height_) Draw(width, height);
  // Matching the target's topmost flag keeps shadow and target in the same group of topmost or
  // normal windows.
  const bool on_top = (GetWindowLongPtrW(target_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
  if (((style & WS_EX_TOPMOST) != 0) != on_top) {
    SetWindowPos(hwnd_, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  // Inserted after the target: directly below it in the stacking order.
  SetWindowPos(hwnd_, target_, area.left - kShadowBand, area.top - kShadowBand, 0, 0,
               SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void WindowShadow::Draw(int width, int height) {
  std::uint8_t* bits = nullptr;
  const Picture picture = NewBitmap(width, height, bits);
  // On failure the drawn size stays unchanged, so the next Follow tries again.
  if (picture.bitmap == nullptr) return;
  HBITMAP bitmap = picture.bitmap;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Black with the band's alpha: premultiplied, every colour channel stays 0.
  auto* pixels = reinterpret_cast<DWORD*>(bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
             static_cast<std::size_t>(x)] = DWORD{ShadowAlphaAt(x, y, width, height)} << 24;
    }
  }
  HGDIOBJ old = SelectObject(dc, bitmap);
  POINT origin{0, 0};
  SIZE size{width, height};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  RECT area{};
  GetWindowRect(target_, &area);
  POINT at{area.left - kShadowBand, area.top - kShadowBand};
  // UpdateLayeredWindow also sets the window's position and size and keeps its own copy of the
  // pixels, so the bitmap and DCs are released right after.
  UpdateLayeredWindow(hwnd_, screen, &at, &size, dc, &origin, 0, &blend, ULW_ALPHA);
  // The bitmap is deselected before it is deleted.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  drawn_width_ = width;
  drawn_height_ = height;
}

}  // namespace lanling::win
