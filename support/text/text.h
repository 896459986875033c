// Small text operations used everywhere: cutting values out of replies, header lines, code-page
// conversion, percent-encoding, Base64 and random request parameters. All texts are GBK bytes;
// positions are 1-based byte positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lanling {

// Finds `needle` in `haystack` from the 1-based `from` position (0 or less: the first byte).
// Returns the 1-based position of the match, or 0. ASCII letters compare without case when
// `ignore_case` is true.
[[nodiscard]] std::size_t FindText(std::string_view haystack, std::string_view needle,
                                   std::int64_t from = 1, bool ignore_case = false);

// The text strictly between the first `left` marker (searched from `start`) and the first `right`
// marker after it; empty when either is missing. "#引号" in a marker stands for a double quote.
[[nodiscard]] std::string TextBetween(std::string_view text, std::string_view left,
                                      std::string_view right, std::int64_t start = 0,
                                      bool ignore_case = false);
[[nodiscard]] std::string TextBefore(std::string_view text, std::string_view marker);
[[nodiscard]] std::string TextAfterLast(std::string_view text, std::string_view marker);

// Trimming knows two blanks only: ASCII 0x20 and the GBK ideographic blank A1 A1.
[[nodiscard]] std::string Trim(std::string_view text);
[[nodiscard]] std::string RemoveBlanks(std::string_view text);

[[nodiscard]] std::string HeaderName(std::string_view line);
[[nodiscard]] std::string HeaderValue(std::string_view line);

// Characters GBK lacks become "?"; the result ends at the first zero byte of the input.
[[nodiscard]] std::string Utf8ToGbk(std::string_view utf8);
[[nodiscard]] std::string GbkToUtf8(std::string_view gbk);

// Every byte becomes %XX (upper-case hex, blanks as %20), except "-", ".", digits and ASCII
// letters when `keep_unreserved` is true. `as_utf8` encodes the UTF-8 form of the text.
[[nodiscard]] std::string UrlEncode(std::string_view text, bool keep_unreserved = false,
                                    bool as_utf8 = false);

// Decodes Base64, tolerating groups that end early. `text` is left without blanks and CR LF pairs,
// as the decoder saw it.
[[nodiscard]] std::string Base64Decode(std::string& text, bool strip_trailing_zeros = false);
// Standard Base64 with padding, no line breaks.
[[nodiscard]] std::string Base64Encode(std::string_view bytes);

// Two lower-case hex digits per byte, and back; nothing for an odd length or another character.
[[nodiscard]] std::string HexLower(std::string_view bytes);
[[nodiscard]] std::optional<std::string> FromHexLower(std::string_view hex);

// An integer in low..high (a high of 0 stands for 2147483647) with a 15-bit spread.
[[nodiscard]] std::int64_t RandomInRange(std::int32_t low, std::int32_t high);
// `count` random digits and ASCII letters; the character class is chosen first.
[[nodiscard]] std::string RandomAlnum(int count);

}  // namespace lanling
