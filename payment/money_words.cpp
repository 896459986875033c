#include "payment/money_words.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support/text/gbk.h"
#include "support/text/text.h"

namespace lanling {
namespace {

// GBK forms of every word we put together, converted once: the announcement path must not
// touch iconv.
struct Vocabulary {
  std::array<std::string, 10> digits;
  std::array<std::string, 12> place_units;  // digit positions 3 to 14
  std::string fen = "分"_gbk;
  std::string jiao = "角"_gbk;
  std::string yuan = "元"_gbk;
  std::string exact = "整"_gbk;
  std::string wan = "万"_gbk;
  std::string yi = "亿"_gbk;
  std::string zero = "零"_gbk;
  std::string overflow = "溢出"_gbk;
  std::string zero_point = "零点"_gbk;
  std::string zero_point_zero = "零点零"_gbk;
  std::string point = "点"_gbk;

  Vocabulary() {
    const std::string digit_words = "零一二三四五六七八九"_gbk;
    const std::string unit_words = "十百千万十百千亿十百千万"_gbk;
    for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = digit_words.substr(i * 2, 2);
    for (std::size_t i = 0; i < place_units.size(); ++i) {
      place_units[i] = unit_words.substr(i * 2, 2);
    }
  }
};

const Vocabulary& Words() {
  static const Vocabulary words;
  return words;
}

constexpr std::uint64_t kLargestFen = 999'999'999'999'999;
constexpr double kRoundingNudge = 0.000000000001;

// The words are put together from the lowest digit upward, each piece in front of the last.
class BackwardText final {
 public:
  void Prepend(std::string_view piece) {
    begin_ -= piece.size();
    std::memcpy(buffer_.data() + begin_, piece.data(), piece.size());
  }
  [[nodiscard]] std::string Text() const {
    return std::string(buffer_.data() + begin_, buffer_.size() - begin_);
  }

 private:
  // 15 digits with at most four two-byte pieces each, plus the exact mark.
  std::array<char, 15 * 8 + 2> buffer_{};
  std::size_t begin_ = buffer_.size();
};

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool MayBelongToNumber(char c) {
  return IsAsciiSpace(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' ||
         c == 'e' || c == 'E';
}

// Full-width ASCII (A3 A1..A3 FE) and the ideographic blank (A1 A1) become ASCII, walking whole
// GBK characters so that a trail byte is never taken for a lead byte. Only the part that can
// still belong to the number is kept.
std::string NormalizeNumberPrefix(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    char c = text[i];
    std::size_t width = 1;
    if (lead >= 0x81 && i + 1 < text.size()) {
      width = 2;
      const auto trail = static_cast<unsigned char>(text[i + 1]);
      if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE) {
        c = static_cast<char>(trail - 0x80);
      } else if (lead == 0xA1 && trail == 0xA1) {
        c = ' ';
      } else {
        break;
      }
    }
    if (!MayBelongToNumber(c)) break;
    out.push_back(c);
    i += width;
  }
  return out;
}

std::size_t SkipDigits(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i;
}

}  // namespace

std::string ReplacePairs(std::string_view text, std::initializer_list<ReplacePair> pairs) {
  std::string current(text);
  std::string next;
  for (const ReplacePair& pair : pairs) {
    if (pair.find.empty()) continue;
    std::size_t at = current.find(pair.find);
    if (at == std::string::npos) continue;
    next.clear();
    std::size_t from = 0;
    for (; at != std::string::npos; at = current.find(pair.find, from)) {
      next.append(current, from, at - from).append(pair.replacement);
      from = at + pair.find.size();
    }
    next.append(current, from, std::string::npos);
    current.swap(next);
  }
  return current;
}

std::string MoneyWords(double yuan) {
  const Vocabulary& w = Words();
  const double x = yuan * 100 + kRoundingNudge;
  // Decided on the double: a huge, infinite or NaN value never reaches the integer conversion.
  if (!(x < static_cast<double>(kLargestFen) + 0.5)) return w.overflow;
  if (x < 0.5) return w.zero;
  auto fen = static_cast<std::uint64_t>(x);
  if (x - static_cast<double>(fen) >= 0.5) ++fen;

  BackwardText out;
  if (fen % 10 == 0) out.Prepend(w.exact);
  bool lower_digit = false;
  bool yuan_written = false;
  bool group_written = false;
  for (std::size_t i = 0; fen > 0; ++i, fen /= 10) {
    const auto digit = static_cast<std::size_t>(fen % 10);
    if (i == 6 || i == 10) group_written = false;
    if (digit == 0) {
      if (lower_digit) out.Prepend(w.zero);
      lower_digit = false;
      continue;
    }
    lower_digit = true;
    if (i == 0) {
      out.Prepend(w.fen);
    } else if (i == 1) {
      out.Prepend(w.jiao);
    } else {
      if (!yuan_written) {
        out.Prepend(w.yuan);
        yuan_written = true;
      }
      if (!group_written && i >= 6) {
        if (i > 6 && i < 10) out.Prepend(w.wan);
        if (i > 10) out.Prepend(w.yi);
        group_written = true;
      }
      if (i > 2) out.Prepend(w.place_units[i - 3]);
    }
    out.Prepend(w.digits[digit]);
  }
  return out.Text();
}

double ReadAmount(std::string_view text) {
  const std::string s = NormalizeNumberPrefix(text);
  std::size_t i = 0;
  while (i < s.size() && IsAsciiSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  const std::size_t mantissa_begin = i;
  const std::size_t int_end = SkipDigits(s, i);
  std::size_t end = int_end;
  std::size_t frac_begin = end;
  if (end < s.size() && s[end] == '.') {
    frac_begin = end + 1;
    end = SkipDigits(s, frac_begin);
  }
  const bool has_digits = int_end > mantissa_begin || end > frac_begin;
  if (!has_digits) return 0.0;
  const std::size_t mantissa_end = end;

  bool exponent_negative = false;
  std::int64_t exponent = 0;  // saturated, only needed to tell overflow from underflow
  if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
    std::size_t j = end + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent_negative = s[j++] == '-';
    const std::size_t exp_end = SkipDigits(s, j);
    if (exp_end > j) {
      for (std::size_t k = j; k < exp_end; ++k) {
        exponent = std::min<std::int64_t>(exponent * 10 + (s[k] - '0'), 1'000'000'000);
      }
      end = exp_end;
    }
  }
  if (exponent_negative) exponent = -exponent;

  double value = 0.0;
  const std::errc error =
      std::from_chars(s.data() + mantissa_begin, s.data() + end, value, std::chars_format::general)
          .ec;
  if (error == std::errc::result_out_of_range) {
    // Tell a huge number from a tiny one by where its first significant digit stands.
    std::int64_t magnitude = 0;
    const std::size_t first_int = s.find_first_not_of('0', mantissa_begin);
    if (first_int < int_end) {
      magnitude = static_cast<std::int64_t>(int_end - first_int);
    } else {
      const std::size_t first_frac = s.find_first_not_of('0', frac_begin);
      magnitude = first_frac < mantissa_end ? -static_cast<std::int64_t>(first_frac - frac_begin)
                                            : std::numeric_limits<std::int32_t>::min();
    }
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

std::string AmountToSpeech(std::string_view amount) {
  const Vocabulary& w = Words();
  const std::string t = ReplacePairs(MoneyWords(ReadAmount(amount)), {{w.exact, ""}});

  if (t.find(w.yuan) == std::string::npos) {
    const std::string jiao = TextBefore(t, w.jiao);
    const std::string fen = TextBefore(t, w.fen);
    if (jiao.empty() && !fen.empty()) return w.zero_point_zero + fen;
    return w.zero_point + ReplacePairs(t, {{w.fen, ""}, {w.jiao, ""}});
  }

  const std::string yuan = TextBefore(t, w.yuan);
  std::string rest = TextAfterLast(t, w.yuan);
  if (rest.empty()) return yuan;
  // A leading 零 before the jiao stands for the zero ones digit of the yuan, not a zero jiao.
  if (rest.find(w.jiao) != std::string::npos && rest.starts_with(w.zero)) {
    rest.erase(0, w.zero.size());
  }
  return yuan + w.point + ReplacePairs(rest, {{w.fen, ""}, {w.jiao, ""}});
}

}  // namespace lanling
