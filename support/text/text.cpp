/*
 * Byte-level helpers for GBK program text: marker searches, blank trimming, header splitting, URL,
 * Base64 and hex coding, and random picks. FindText reports 1-based positions with 0 for no match,
 * and TextBetween chains two such searches. Blank handling steps through whole GBK characters, so
 * the two-byte blank counts only where a character starts.
 */
#include "support/text/text.h"

#include <algorithm>
#include <array>
#include <random>

#include "support/text/gbk.h"

namespace lanling {
namespace {

constexpr std::string_view kIdeographicBlank = "\xA1\xA1";

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes of the GBK character starting at `i`: two for a lead byte followed by a trail byte
// (0x40-0xFE but 0x7F), so a blank after a stray lead byte is still a blank.
std::size_t CharacterLength(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x81 || byte > 0xFE || i + 1 >= text.size()) return 1;
  const auto trail = static_cast<unsigned char>(text[i + 1]);
  // For example, 0xB0 then 0xA1 gives 2, while 0x81 then 0x7F gives 1 and the 0x7F is read next as
  // its own character.
  return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

// Bytes of the blank starting at character start `i`, 0 when that character is no blank.
std::size_t BlankLengthAt(std::string_view text, std::size_t i) {
  if (text[i] == ' ') return 1;
  // substr clips at the end of the text, so a lone final 0xA1 byte compares unequal and gives 0.
  return text.substr(i, 2) == kIdeographicBlank ? 2 : 0;
}

// Replaces each occurrence of the marker literal with a double quote; text without the marker
// comes back unchanged.
std::string ExpandQuoteMarker(std::string_view marker) {
  static const std::string kQuoteMarker = "#引号"_gbk;
  std::string out;
  out.reserve(marker.size());
  std::size_t from = 0;
  for (std::size_t at = marker.find(kQuoteMarker); at != std::string_view::npos;
       at = marker.find(kQuoteMarker, from)) {
    out.append(marker.substr(from, at - from)).push_back('"');
    from = at + kQuoteMarker.size();
  }
  out.append(marker.substr(from));
  return out;
}

}  // namespace

// Returns the 1-based position of `needle` at or after the 1-based `from`, or 0 when it is absent.
// Under ignore_case only ASCII letters fold. For example, "abcabc" searched for "c" from 4 gives
// begin 3 and a match at index 5, so the result is 6.
std::size_t FindText(std::string_view haystack, std::string_view needle, std::int64_t from,
                     bool ignore_case) {
  const std::size_t begin = from <= 1 ? 0 : static_cast<std::size_t>(from - 1);
  if (begin > haystack.size()) return 0;
  if (!ignore_case) {
    const std::size_t at = haystack.find(needle, begin);
    return at == std::string_view::npos ? 0 : at + 1;
  }
  const auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(begin), haystack.end(),
                              needle.begin(), needle.end(),
                              [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
  // std::search returns the start for an empty needle, so reaching the end means failure only when
  // the needle is not empty.
  if (it == haystack.end() && !needle.empty()) return 0;
  return static_cast<std::size_t>(it - haystack.begin()) + 1;
}

// For example, "x[ab]y" with "[" and "]" from 1 finds the left marker at 2, so p is 3; "]" is
// found at 5, and substr(2, 2) gives "ab". Either marker missing gives empty text.
std::string TextBetween(std::string_view text, std::string_view left, std::string_view right,
                        std::int64_t start, bool ignore_case) {
  const std::string l = ExpandQuoteMarker(left);
  const std::string r = ExpandQuoteMarker(right);
  const std::size_t left_at = FindText(text, l, start, ignore_case);
  if (left_at == 0) return {};
  const std::size_t p = left_at + l.size();  // 1-based position just after the left marker
  const std::size_t q = FindText(text, r, static_cast<std::int64_t>(p), ignore_case);
  if (q == 0) return {};
  return std::string(text.substr(p - 1, q - p));
}

// Empty both when the marker is absent and when the text starts with it.
std::string TextBefore(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  return at == std::string_view::npos ? std::string() : std::string(text.substr(0, at));
}

std::string TextAfterLast(std::string_view text, std::string_view marker) {
  const std::size_t at = text.rfind(marker);
  return at == std::string_view::npos ? std::string()
                                      : std::string(text.substr(at + marker.size()));
}

std::string Trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && BlankLengthAt(text, begin) > 0) begin += BlankLengthAt(text, begin);
  // Walking whole characters keeps a trail byte A1 followed by a lead byte A1 from reading as a
  // blank.
  std::size_t end = begin;
  // `end` moves only past non-blank characters, so trailing blanks fall outside it; all-blank
  // input leaves begin at the end and gives empty text.
  for (std::size_t i = begin; i < text.size();) {
    const std::size_t blank = BlankLengthAt(text, i);
    if (blank > 0) {
      i += blank;
    } else {
      i += CharacterLength(text, i);
      end = i;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

std::string RemoveBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t blank = BlankLengthAt(text, i);
    if (blank > 0) {
      i += blank;
    } else {
      const std::size_t length = CharacterLength(text, i);
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

// Splits at the first colon, so a value holding colons stays whole; a line without a colon gives
// empty text.
std::string HeaderName(std::string_view line) {
  const std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string() : Trim(line.substr(0, colon));
}

std::string HeaderValue(std::string_view line) {
  const std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string() : Trim(line.substr(colon + 1));
}

// Conversion stops at the first NUL byte, and anything after it is dropped.
std::string Utf8ToGbk(std::string_view utf8) { return Gbk(utf8.substr(0, utf8.find('\0'))); }

std::string GbkToUtf8(std::string_view gbk) { return GbkAsUtf8(gbk.substr(0, gbk.find('\0'))); }

// Percent-encodes bytes in upper-case hex. With keep_unreserved, ASCII letters, digits, '-' and
// '.' pass through unchanged, and with as_utf8 the GBK text is converted to UTF-8 first. For
// example, a space gives "%20".
std::string UrlEncode(std::string_view text, bool keep_unreserved, bool as_utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = as_utf8 ? GbkToUtf8(text) : std::string();
  const std::string_view bytes = as_utf8 ? std::string_view(utf8) : text;
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const bool unreserved = c == '-' || c == '.' || (c >= '0' && c <= '9') ||
                            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (keep_unreserved && unreserved) {
      out.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

namespace {
// A byte as an unsigned number, ready to shift without a sign.
unsigned Byte(char c) { return static_cast<unsigned char>(c); }
}  // namespace

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = Byte(bytes[i]) << 16 | Byte(bytes[i + 1]) << 8 | Byte(bytes[i + 2]);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += kDigits[v >> 6 & 63];
    out += kDigits[v & 63];
  }
  // One or two bytes remain here. For example, "M" (0x4D) gives v = 0x4D0000 and digits 19 and 16,
  // so the output is "TQ==".
  if (i < bytes.size()) {
    unsigned v = Byte(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= Byte(bytes[i + 1]) << 8;
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// The text with blanks and CR LF pairs removed is also written back into `text`.
std::string Base64Decode(std::string& text, bool strip_trailing_zeros) {
  std::string cleaned = RemoveBlanks(text);
  for (std::size_t at = cleaned.find("\r\n"); at != std::string::npos;
       at = cleaned.find("\r\n", at)) {
    cleaned.erase(at, 2);
  }
  text = cleaned;

  static constexpr std::array<std::int8_t, 256> kValue = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
      table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
  }();

  // Positions past the end read as 0, so an unpadded "TQ" yields "M" followed by two zero bytes,
  // which strip_trailing_zeros removes.
  const std::size_t groups = (text.size() + 3) / 4;
  std::string out;
  out.reserve(groups * 3);
  std::size_t early_end = 0;  // 1-based position in the last group where it ended, or 0
  for (std::size_t g = 0; g < groups; ++g) {
    std::array<unsigned, 4> v{};
    // This is reset for each group, so only a stop in the last group trims the output.
    early_end = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t i = g * 4 + j;
      if (i >= text.size()) continue;  // beyond the end counts as 0
      const std::int8_t value = kValue[static_cast<unsigned char>(text[i])];
      // Any byte outside the alphabet, '=' included, ends the group, and the digits after it stay
      // 0.
      if (value < 0) {
        early_end = j + 1;
        break;
      }
      v[j] = static_cast<unsigned>(value);
    }
    out.push_back(static_cast<char>((v[0] * 4 + v[1] / 16) & 0xFF));
    out.push_back(static_cast<char>((v[1] * 16 + v[2] / 4) & 0xFF));
    out.push_back(static_cast<char>((v[2] * 64 + v[3]) & 0xFF));
  }
  if (early_end > 0) {
    // For example, "TQ==" stops at place 3 and gives 'M', 0, 0; cutting 5 - 3 bytes leaves "M".
    const std::size_t cut = std::min(out.size(), 5 - early_end);
    out.erase(out.end() - static_cast<std::ptrdiff_t>(cut), out.end());
  }
  if (strip_trailing_zeros) {
    while (!out.empty() && out.back() == '\0') out.pop_back();
  }
  return out;
}

std::int64_t RandomInRange(std::int32_t low, std::int32_t high) {
  // Any source may stand in for the processor's cycle counter; the 15-bit spread below is what
  // callers rely on.
  thread_local std::mt19937 source{std::random_device{}()};
  const auto x = static_cast<std::uint32_t>(source());
  // r keeps bits 16-30 of a linear congruential step, so it runs from 0 to 32767 and the result
  // never exceeds low + 32767.
  const std::uint32_t r = ((x * 214013U + 2531011U) >> 16) & 0x7FFFU;
  if (high == 0) high = 2147483647;
  // Unsigned arithmetic keeps the span exact for a negative low. The full 32-bit range wraps the
  // span to 0, in which case r is used as is. For example, 1 to 3 gives r % 3 as the offset, so
  // the result is 1, 2 or 3.
  const std::uint32_t span =
      static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low) + 1U;
  const std::uint32_t offset = span == 0 ? r : r % span;
  return static_cast<std::int64_t>(low) + static_cast<std::int64_t>(offset);
}

// A class is picked first and then a character within it, so each digit comes up more often than
// each letter. A count of 0 or less gives empty text.
std::string RandomAlnum(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    switch (RandomInRange(1, 3)) {
      case 1:
        out.push_back(static_cast<char>(RandomInRange(48, 57)));
        break;
      case 2:
        out.push_back(static_cast<char>(RandomInRange(65, 90)));
        break;
      default:
        out.push_back(static_cast<char>(RandomInRange(97, 122)));
        break;
    }
  }
  return out;
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// Only lower-case hex digits are accepted. Odd length or any other character gives nullopt, and
// empty input gives empty text.
std::optional<std::string> FromHexLower(std::string_view hex) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t at = 0; at < hex.size(); at += 2) {
    const int high = digit(hex[at]);
    const int low = digit(hex[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

}  // namespace lanling
