/*
 * Implements the desktop services on one hidden top-level window owned by the interface thread.
 * Tray notifications, hot keys, Explorer's restart message and posted work all arrive at
 * HandleMessage. On the interface thread Post runs work at once; calls from other threads are
 * queued in the shared mailbox, which one kRunMessage drains. The tray state and tooltip are
 * touched only on that thread, and the tooltip is kept so the icon can be added again when the
 * taskbar is recreated.
 */
#include <windows.h>
// The shell and dialog headers need windows.h first.
#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "app/win/desktop_ports.h"
#include "app/win/hidden_window.h"
#include "support/formats/image_convert.h"
#include "support/settings/program_paths.h"
#include "support/text/wide_text.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling::win {
namespace {

// Private messages in the application range: one is the tray's callback, the other asks the window
// to drain the mailbox.
constexpr UINT kTrayMessage = WM_APP + 10;
constexpr UINT kRunMessage = WM_APP + 11;
constexpr UINT kTrayId = 1;
// Pixels between the pointer and the menu's top-right corner.
constexpr int kMenuOffset = 5;

// Stands in for a missing program icon, so that the tray still has something to show.
HICON PlainIcon() {
  constexpr int kSize = 16;
  std::vector<std::uint32_t> colour(kSize * kSize, 0xFF2D9780);
  // An all-zero AND mask leaves every pixel showing the solid colour.
  std::vector<std::uint8_t> mask(kSize * kSize / 8, 0);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = CreateBitmap(kSize, kSize, 1, 32, colour.data());
  info.hbmMask = CreateBitmap(kSize, kSize, 1, 1, mask.data());
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies the bitmaps, so they are freed at once.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return icon;
}

std::int64_t TrayNotification(LPARAM lparam) {
  // Only the low word carries the mouse event. Anything else, such as pointer moves, maps to 0,
  // which HandleMessage drops.
  switch (LOWORD(lparam)) {
    case WM_LBUTTONUP:
      return 1;
    case WM_LBUTTONDBLCLK:
      return 2;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
      return 3;
    default:
      return 0;
  }
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t at = 0; at < prefix.size(); ++at) {
    char c = text[at];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[at]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = address.substr(0, colon);
  if (scheme.size() != 4 && scheme.size() != 5) return false;
  if (!StartsWithNoCase(address, scheme.size() == 4 ? "http://" : "https://")) return false;
  // A host must follow; blanks and control characters would let the shell read more than one
  // argument or a different address.
  const std::string_view rest = address.substr(colon + 3);
  if (rest.empty() || rest.front() == '/') return false;
  for (const char c : address) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '"') return false;
  }
  return true;
}

DesktopPorts::DesktopPorts(WindowLayer& layer)
    : layer_(layer),
      interface_thread_(GetCurrentThreadId()),
      mailbox_(std::make_shared<Mailbox>()) {
  // A top-level window rather than a message-only one: the tray answers to it, and
  // TrackPopupMenu needs a window that can come to the foreground.
  window_ = MakeHiddenWindow(L"LanlingDesktopPorts", WindowProc, this, false);
  // From here RunLater may post to the window; the destructor sets this back to null.
  mailbox_->target = window_;
  // This message's number is only known at run time, so HandleMessage compares it in its default
  // branch.
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

  const std::wstring icon_file = (platform::ExecutableDirectory() / L"assets" /
                                  WideFromUtf8(layer_.Definition(kMainWindow)->icon))
                                     .wstring();
  // Loaded at the small-icon size from the file named by the main window's definition. own_icon_
  // marks the fallback so that only the fallback is destroyed.
  icon_ = static_cast<HICON>(LoadImageW(nullptr, icon_file.c_str(), IMAGE_ICON,
                                        GetSystemMetrics(SM_CXSMICON),
                                        GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
  if (icon_ == nullptr) {
    icon_ = PlainIcon();
    own_icon_ = true;
  }
}

DesktopPorts::~DesktopPorts() {
  {
    // Closed first, under the lock: a RunLater that races with destruction then drops its work,
    // and queued work aimed at this object is discarded.
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->target = nullptr;
    mailbox_->work.clear();
  }
  HideTrayIcon();
  // Unregistered while the window still exists, since the hot keys are tied to it.
  for (const int id : hot_keys_) UnregisterHotKey(window_, id);
  DestroyWindow(window_);
  if (own_icon_) DestroyIcon(icon_);
}

LRESULT CALLBACK DesktopPorts::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* ports = static_cast<DesktopPorts*>(HiddenWindowOwner(hwnd));
  // Messages that arrive before the owner is attached go to the default procedure.
  if (ports == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return ports->HandleMessage(message, wparam, lparam);
}

long long DesktopPorts::HandleMessage(unsigned message, unsigned long long wparam,
                                      long long lparam) {
  switch (message) {
    case kRunMessage:
      RunPosted();
      return 0;
    case WM_HOTKEY:
      // wparam is the id that RegisterHotKey returned, which the hot-key handler compares with the
      // stored ids.
      layer_.Fire(main_window::kHotKeyReceiver, Event::kHotKey, static_cast<std::int64_t>(wparam));
      return 0;
    case kTrayMessage:
      if (const std::int64_t notification = TrayNotification(lparam); notification != 0) {
        layer_.Fire({kMainWindow, {}}, Event::kTrayNotification, notification);
      }
      return 0;
    default:
      // Explorer came back: its new tray knows nothing of our icon.
      if (message == taskbar_created_ && tray_shown_) {
        // Cleared so that ShowTrayIcon adds the icon afresh instead of modifying one the new tray
        // lacks.
        tray_shown_ = false;
        ShowTrayIcon(tooltip_);
        return 0;
      }
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

bool DesktopPorts::OnInterfaceThread() const { return GetCurrentThreadId() == interface_thread_; }

void DesktopPorts::Post(std::function<void()> work) {
  if (OnInterfaceThread()) {
    work();
    return;
  }
  RunLater(std::move(work));
}

void DesktopPorts::RunLater(std::function<void()> work) {
  const std::lock_guard lock(mailbox_->mutex);
  if (mailbox_->target == nullptr) return;
  mailbox_->work.push_back(std::move(work));
  // Only the call that finds the queue empty posts a message; later calls join that pending run,
  // since RunPosted takes the whole queue. Three calls before the loop runs give one message and
  // three items.
  if (mailbox_->work.size() == 1) PostMessageW(mailbox_->target, kRunMessage, 0, 0);
}

void DesktopPorts::RunPosted() {
  std::vector<std::function<void()>> work;
  {
    const std::lock_guard lock(mailbox_->mutex);
    // Swapped out under the lock and run without it, so work may call RunLater again. Such work
    // lands in a fresh queue and posts its own message.
    work.swap(mailbox_->work);
  }
  for (auto& item : work) item();
}

void DesktopPorts::ShowTrayIcon(const std::wstring& tooltip) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = kTrayId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_;
  // Truncated to leave room for the terminator, which the zeroed struct supplies.
  wcsncpy(data.szTip, tooltip.c_str(), std::size(data.szTip) - 1);
  tooltip_ = tooltip;
  // A second call changes the tooltip of the icon already shown.
  if (tray_shown_) {
    Shell_NotifyIconW(NIM_MODIFY, &data);
  } else {
    // A refused add leaves tray_shown_ false, so the next ShowTrayIcon tries NIM_ADD again.
    tray_shown_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (!tray_shown_) std::fprintf(stderr, "lanling: the tray refused the icon\n");
  }
}

void DesktopPorts::HideTrayIcon() {
  if (!tray_shown_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = kTrayId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  tray_shown_ = false;
}

void DesktopPorts::AddTrayIcon(std::string_view tooltip) {
  // The GBK text is converted on the caller's thread and captured by value, so the view need not
  // outlive the call.
  Post([this, text = WideFromGbk(tooltip)] { ShowTrayIcon(text); });
}

void DesktopPorts::SetTrayTooltip(std::string_view tooltip) {
  Post([this, text = WideFromGbk(tooltip)] {
    // Kept for an icon shown later, or shown again after Explorer restarts.
    tooltip_ = text;
    if (tray_shown_) ShowTrayIcon(text);
  });
}

void DesktopPorts::RemoveTrayIcon() {
  Post([this] { HideTrayIcon(); });
}

void DesktopPorts::PopupMenu() {
  Post([this] { ShowMenu(); });
}

void DesktopPorts::ShowMenu() {
  const WindowDef* main = layer_.Definition(kMainWindow);
  HMENU menu = CreatePopupMenu();
  // Command ids run from 1 to the item count; TrackPopupMenu returns 0 when nothing is chosen.
  UINT command = 1;
  for (const MenuItemDef& item : main->menu) {
    const bool enabled = layer_.IsMenuItemEnabled({kMainWindow, item.name});
    AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), command++,
                WideFromUtf8(item.name).c_str());
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window_);
  // The menu's top-right corner sits just above and left of the pointer.
  const BOOL chosen =
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_RIGHTALIGN | TPM_TOPALIGN,
                     cursor.x - kMenuOffset, cursor.y - kMenuOffset, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // Command n maps back to item n - 1, and the click is fired under that item's name.
  if (chosen > 0 && static_cast<std::size_t>(chosen) <= main->menu.size()) {
    layer_.Fire({kMainWindow, main->menu[static_cast<std::size_t>(chosen) - 1].name},
                Event::kClick);
  }
}

int DesktopPorts::RegisterHotKey(int virtual_key) {
  // Only letter keys are accepted. 0 means no registration, since ids start at 33001.
  if (virtual_key < 'A' || virtual_key > 'Z') return 0;
  // WM_HOTKEY goes to the registering thread's window; a worker's registration would be lost.
  if (!OnInterfaceThread()) {
    std::fprintf(stderr, "lanling: hot keys are registered on the interface thread only\n");
    return 0;
  }
  const int id = next_hot_key_;
  // MOD_NOREPEAT keeps a held Alt+key from firing repeatedly.
  if (!::RegisterHotKey(window_, id, MOD_ALT | MOD_NOREPEAT, static_cast<UINT>(virtual_key))) {
    std::fprintf(stderr, "lanling: Alt+%c is held by another program (error %lu)\n",
                 static_cast<char>(virtual_key), GetLastError());
    return 0;
  }
  // The id advances only on success, so a failure leaves it for the next attempt.
  ++next_hot_key_;
  hot_keys_.push_back(id);
  return id;
}

void DesktopPorts::OpenUrl(std::string_view address) {
  // Checked before posting, so a rejected address never reaches the shell.
  if (!IsWebAddress(address)) return;
  Post([wide = WideFromGbk(address)] {
    ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  });
}

std::string DesktopPorts::GrabScreenPng() {
  // GDI's screen DC may be used from any thread: the feedback worker asks, and must not wait.
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (width <= 0 || height <= 0) return {};
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return {};
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  if (memory != nullptr && bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    // CAPTUREBLT includes layered windows in the copy.
    copied = BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY | CAPTUREBLT) != FALSE;
    SelectObject(memory, old);
  }
  RgbaImage image;
  if (copied) {
    // Pending GDI drawing into the DIB finishes before its bits are read.
    GdiFlush();
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    // Four bytes per pixel: a 1920×1080 screen gives 8,294,400 bytes.
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    const auto* source = static_cast<const std::uint8_t*>(bits);
    for (std::size_t at = 0; at < image.pixels.size(); at += 4) {
      // The DIB holds blue, green, red and an unused byte per pixel; the loop reorders them to
      // red, green, blue and sets alpha opaque.
      image.pixels[at] = source[at + 2];
      image.pixels[at + 1] = source[at + 1];
      image.pixels[at + 2] = source[at];
      image.pixels[at + 3] = 0xFF;
    }
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!copied) return {};
  // Any failure, including the encoder's, yields an empty string.
  return EncodeImage(image, kImagePng).value_or(std::string());
}

std::optional<std::filesystem::path> DesktopPorts::ChooseFile(const std::filesystem::path& folder,
                                                              std::string_view title) {
  // A dialog lives on the interface thread; a worker would have to wait for the user.
  if (!OnInterfaceThread()) return std::nullopt;
  // Room for a long extended path. The dialog writes a terminated name here, which is cut to its
  // length below.
  std::wstring chosen(32768, L'\0');
  const std::wstring initial = folder.wstring();
  const std::wstring caption = WideFromGbk(title);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = nullptr;
  dialog.lpstrFile = chosen.data();
  dialog.nMaxFile = static_cast<DWORD>(chosen.size());
  dialog.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  dialog.lpstrTitle = caption.c_str();
  // OFN_NOCHANGEDIR keeps the process's working directory unchanged after browsing.
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  chosen.resize(std::wcslen(chosen.c_str()));
  if (chosen.empty()) return std::nullopt;
  return std::filesystem::path(chosen);
}

}  // namespace lanling::win
