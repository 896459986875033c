/*
 * Converts between UTF-16 and the program's two narrow encodings, GBK (code page 936) and UTF-8,
 * with the Win32 conversion calls, and finds the folder of the running executable.
 */
#include <windows.h>

#include "app/win/wide_text.h"

namespace lanling::win {
namespace {

std::wstring FromCodePage(UINT code_page, std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // The first call only measures, and the second fills a buffer of exactly that size. Empty input
  // and a failed conversion both give an empty string.
  const int size = MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), length, wide.data(), size);
  return wide;
}

}  // namespace

std::wstring WideFromGbk(std::string_view gbk) { return FromCodePage(936, gbk); }
std::wstring WideFromUtf8(std::string_view utf8) { return FromCodePage(CP_UTF8, utf8); }

std::string GbkFromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  // Same two-pass measure-then-fill as FromCodePage, in the other direction.
  const int size = WideCharToMultiByte(936, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(936, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

std::wstring ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A result equal to the buffer size means the path was cut, so the buffer doubles (260, then
    // 520, and so on) and the call repeats.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The trailing separator is kept, so a file name can be appended directly; a path with no
  // separator gives an empty string.
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace lanling::win
