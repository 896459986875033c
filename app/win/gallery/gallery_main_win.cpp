// lanling-gallery.exe WINDOW READY-FILE: opens one window of the program in its typical state
// (the same states as the Linux gallery's), writes the window's place on screen ("left top width
// height") into READY-FILE once it is drawn, and ends when that file is removed. The picture is
// taken from outside, through the X server (scripts/screenshots-windows.sh).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/win/shell.h"
#include "app/win/window_view.h"
#include "support/formats/image_convert.h"
#include "ui/gallery_states.h"
#include "ui/window_definitions.h"

namespace {

using namespace lanling;

// Runs the thread's messages for `duration`.
void Settle(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
  }
}

// A stand-in for the account's avatar: a character on a coloured square, as PNG bytes.
std::string AvatarPng() {
  constexpr int kSide = 99;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(info.bmiHeader), kSide, -kSide, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  RECT all{0, 0, kSide, kSide};
  HBRUSH brush = CreateSolidBrush(RGB(0x3B, 0x6E, 0xA8));
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  HFONT font =
      CreateFontW(-40, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"");
  HGDIOBJ old_font = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  DrawTextW(dc, L"岚", 1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  GdiFlush();
  RgbaImage image{kSide, kSide, std::vector<std::uint8_t>(std::size_t{kSide} * kSide * 4)};
  const auto* bgra = static_cast<const std::uint8_t*>(bits);
  for (std::size_t i = 0; i < std::size_t{kSide} * kSide; ++i) {
    image.pixels[i * 4 + 0] = bgra[i * 4 + 2];
    image.pixels[i * 4 + 1] = bgra[i * 4 + 1];
    image.pixels[i * 4 + 2] = bgra[i * 4 + 0];
    image.pixels[i * 4 + 3] = 255;
  }
  SelectObject(dc, old_font);
  DeleteObject(font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return EncodeImage(image, kImagePng).value_or(std::string());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lanling-gallery WINDOW READY-FILE\n");
    return 2;
  }
  char name[256] = {};
  WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, name, sizeof(name), nullptr, nullptr);
  const std::wstring ready = argv[2];
  WindowLayer layer(ProgramWindows());
  win::Shell shell(layer);
  if (layer.Definition(name) == nullptr) {
    std::fprintf(stderr, "no window %s\n", name);
    return 2;
  }
  (void)layer.Open(name, OpenMode::kModeless);
  FillGalleryState(layer, name, AvatarPng());
  // Long enough for Wine to hand the drawn window and its shadow to the X server.
  Settle(std::chrono::milliseconds(800));
  win::WindowView* view = shell.View(name);
  RECT area{};
  if (view == nullptr || !GetWindowRect(view->handle(), &area)) return 1;
  {
    std::ofstream out(std::filesystem::path(ready + L".part"), std::ios::binary);
    out << area.left << ' ' << area.top << ' ' << area.right - area.left << ' '
        << area.bottom - area.top << '\n';
  }
  MoveFileExW((ready + L".part").c_str(), ready.c_str(), MOVEFILE_REPLACE_EXISTING);
  while (GetFileAttributesW(ready.c_str()) != INVALID_FILE_ATTRIBUTES) {
    Settle(std::chrono::milliseconds(100));
  }
  return 0;
}
