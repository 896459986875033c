#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/win/pictures.h"
#include "support/formats/image_convert.h"

namespace lanling::win {
namespace {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// AlphaBlend wants premultiplied BGRA, top-down.
Picture ToBitmap(const RgbaImage& image) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = static_cast<LONG>(image.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(image.height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return {};
  auto* out = static_cast<std::uint8_t*>(bits);
  const std::size_t count = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = &image.pixels[i * 4];
    const unsigned alpha = in[3];
    out[i * 4 + 0] = static_cast<std::uint8_t>(in[2] * alpha / 255);
    out[i * 4 + 1] = static_cast<std::uint8_t>(in[1] * alpha / 255);
    out[i * 4 + 2] = static_cast<std::uint8_t>(in[0] * alpha / 255);
    out[i * 4 + 3] = static_cast<std::uint8_t>(alpha);
  }
  return {bitmap, static_cast<int>(image.width), static_cast<int>(image.height)};
}

Picture Decode(std::string_view bytes) {
  const std::optional<RgbaImage> image = DecodeImage(bytes);
  return image ? ToBitmap(*image) : Picture{};
}

}  // namespace

Pictures::Pictures() {
  wchar_t exe[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path(exe, length);
  folder_ = path.substr(0, path.find_last_of(L"\\/") + 1) + L"assets\\";
}

Pictures::~Pictures() {
  for (auto& [name, picture] : named_) DeleteObject(picture.bitmap);
  for (auto& [bytes, picture] : by_bytes_) DeleteObject(picture.bitmap);
}

Picture Pictures::Named(std::string_view name) {
  if (name.empty()) return {};
  if (auto found = named_.find(name); found != named_.end()) return found->second;
  std::ifstream file(std::filesystem::path(folder_ + Widen(name)), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const Picture picture = Decode(bytes);
  named_.emplace(std::string(name), picture);
  return picture;
}

Picture Pictures::Variant(std::string_view name, std::string_view suffix) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string stem = std::string(name.substr(0, dot)) + std::string(suffix);
  Picture picture = Named(stem + ".png");
  return picture.bitmap != nullptr ? picture : Named(stem + ".jpg");
}

Picture Pictures::FromBytes(const std::string& bytes) {
  if (auto found = by_bytes_.find(bytes); found != by_bytes_.end()) return found->second;
  const Picture picture = Decode(bytes);
  by_bytes_.emplace(bytes, picture);
  return picture;
}

}  // namespace lanling::win
