// The hidden windows that carry messages to an object of ours on its thread: the procedure
// finds the object in the window's user data.
#pragma once

struct HWND__;

namespace lanling::win {

using WindowProcedure = long long(__stdcall*)(HWND__* hwnd, unsigned message,
                                              unsigned long long wparam, long long lparam);

// Registers `class_name` for `procedure` and makes a hidden window of it with `owner` as its
// user data: message-only, or else a top-level tool window (which the tray and a popup menu
// need). Null when the system refuses.
[[nodiscard]] HWND__* MakeHiddenWindow(const wchar_t* class_name, WindowProcedure procedure,
                                       void* owner, bool message_only);

// The object given to MakeHiddenWindow; null before it is set.
[[nodiscard]] void* HiddenWindowOwner(HWND__* hwnd);

}  // namespace lanling::win
