#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "support/text/gbk.h"

namespace lanling {
namespace {

constexpr UINT kGbk = 936;

struct NamedPage {
  std::string_view name;
  UINT page;
};

// iconv's names for the character sets a page or a caller may ask for.
constexpr std::array kPages{
    NamedPage{"utf-8", CP_UTF8},     NamedPage{"utf8", CP_UTF8},
    NamedPage{"gbk", kGbk},          NamedPage{"gb2312", kGbk},
    NamedPage{"cp936", kGbk},        NamedPage{"x-gbk", kGbk},
    NamedPage{"euc-cn", kGbk},       NamedPage{"gb18030", 54936},
    NamedPage{"big5", 950},          NamedPage{"shift_jis", 932},
    NamedPage{"sjis", 932},          NamedPage{"euc-kr", 51949},
    NamedPage{"iso-8859-1", 28591},  NamedPage{"latin1", 28591},
    NamedPage{"us-ascii", 20127},    NamedPage{"ascii", 20127},
    NamedPage{"koi8-r", 20866},      NamedPage{"windows-1250", 1250},
    NamedPage{"windows-1251", 1251}, NamedPage{"windows-1252", 1252},
    NamedPage{"iso-8859-2", 28592},  NamedPage{"iso-8859-5", 28595},
    NamedPage{"iso-8859-15", 28605},
};

UINT PageNamed(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const NamedPage& named : kPages) {
    if (named.name == lower) return named.page;
  }
  return 0;
}

// Strict conversions: false when any byte or character has no counterpart.
bool Decode(UINT page, std::string_view bytes, std::wstring& wide) {
  wide.clear();
  if (bytes.empty()) return true;
  if (bytes.size() > INT_MAX / 2) return false;
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n) == n;
}

bool Encode(UINT page, const std::wstring& wide, std::string& bytes) {
  bytes.clear();
  if (wide.empty()) return true;
  const int size = static_cast<int>(wide.size());
  const bool utf8 = page == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL substituted = FALSE;
  BOOL* used_default = utf8 ? nullptr : &substituted;
  const int n =
      WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, used_default);
  if (n <= 0 || substituted) return false;
  bytes.resize(static_cast<std::size_t>(n));
  return WideCharToMultiByte(page, flags, wide.data(), size, bytes.data(), n, nullptr,
                             used_default) == n &&
         !substituted;
}

}  // namespace

struct TextConverter::Impl {
  UINT to;
  UINT from;
};

TextConverter::TextConverter(const char* to_code, const char* from_code) {
  const UINT to = PageNamed(to_code);
  const UINT from = PageNamed(from_code);
  if (to != 0 && from != 0) impl_ = std::make_unique<Impl>(Impl{to, from});
}

TextConverter::~TextConverter() = default;
TextConverter::TextConverter(TextConverter&& other) noexcept = default;
TextConverter& TextConverter::operator=(TextConverter&& other) noexcept = default;

std::string TextConverter::Convert(std::string_view input, std::string_view replacement) {
  std::string out;
  if (!valid() || input.empty()) return out;
  const UINT from = impl_->from;
  const UINT to = impl_->to;
  std::wstring wide;
  if (Decode(from, input, wide) && Encode(to, wide, out)) return out;

  // Something cannot be read or written: go character by character, replacing each such
  // sequence, as iconv is used on POSIX.
  out.clear();
  std::string piece;
  for (std::size_t i = 0; i < input.size();) {
    const auto lead = static_cast<unsigned char>(input[i]);
    std::size_t length = 1;
    if (from == CP_UTF8) {
      length = Utf8SequenceLength(lead);
    } else if (IsDBCSLeadByteEx(from, lead)) {
      length = 2;
    }
    if (i + length > input.size()) {  // ends mid-sequence
      out.append(replacement);
      break;
    }
    const bool readable = Decode(from, input.substr(i, length), wide);
    if (readable && Encode(to, wide, piece)) {
      out.append(piece);
    } else {
      out.append(replacement);
      // A sequence of a lead and its continuation bytes is skipped as one, as iconv reports it,
      // whether the target lacks the character or the sequence encodes none.
      const bool whole = from == CP_UTF8 ? IsWholeUtf8Sequence(&input[i], length) : readable;
      if (!whole) length = 1;
    }
    i += length;
  }
  return out;
}

// Code-page conversions keep no state, so nothing is kept per thread (thread-locals with
// destructors are unsafe under mingw's emulated TLS).
std::string Gbk(std::string_view utf8) { return TextConverter("GBK", "UTF-8").Convert(utf8); }

std::string GbkAsUtf8(std::string_view gbk) { return TextConverter("UTF-8", "GBK").Convert(gbk); }

}  // namespace lanling
