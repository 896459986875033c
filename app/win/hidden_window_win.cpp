/*
 * Registers a window class for the given procedure, creates a hidden window of it, and stores the
 * owner pointer in the window's user data, where HiddenWindowOwner reads it back.
 */
#include <windows.h>

#include "app/win/hidden_window.h"

namespace lanling::win {

HWND MakeHiddenWindow(const wchar_t* class_name, WindowProcedure procedure, void* owner,
                      bool message_only) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name;
  // A second registration of the class fails, and the first one serves.
  RegisterClassExW(&window_class);
  HWND window = message_only
                    ? CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr)
                    : CreateWindowExW(WS_EX_TOOLWINDOW, class_name, L"lanling", WS_POPUP, 0, 0, 0,
                                      0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Messages sent while the window is being created reach the procedure before this line runs, so
  // HiddenWindowOwner gives null for them; the owner is stored only if creation succeeded.
  if (window != nullptr)
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  return window;
}

void* HiddenWindowOwner(HWND hwnd) {
  return reinterpret_cast<void*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

}  // namespace lanling::win
