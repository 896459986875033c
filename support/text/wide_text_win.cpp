/*
 * Converts GBK (code page 936) or UTF-8 bytes to UTF-16, and UTF-16 back to GBK, through the Win32
 * calls. Each conversion first asks for the output length with a null buffer, then fills a string
 * of exactly that size; empty input or a failed length query gives an empty string.
 */
#include <windows.h>

#include "support/text/wide_text.h"

namespace lanling {
namespace {

std::wstring FromCodePage(UINT code_page, std::string_view text) {
  if (text.empty()) return {};
  // Passing the length explicitly converts embedded zero bytes too and adds no terminator to the
  // output.
  const int length = static_cast<int>(text.size());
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
  const int size = WideCharToMultiByte(936, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(936, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace lanling
