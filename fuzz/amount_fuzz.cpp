// Amount text → number → words, and the words read back. The written money style and the spoken
// decimal must both name the amount rounded to the fen.
#include <cmath>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "payment/money_words.h"
#include "support/text/gbk.h"

namespace {

using lanling::fuzz::Require;
using namespace lanling::literals;

struct Numerals {
  std::string digits = "零一二三四五六七八九"_gbk;
  std::string ten = "十"_gbk;
  std::string hundred = "百"_gbk;
  std::string thousand = "千"_gbk;
  std::string wan = "万"_gbk;
  std::string yi = "亿"_gbk;
  std::string yuan = "元"_gbk;
  std::string jiao = "角"_gbk;
  std::string fen = "分"_gbk;
  std::string exact = "整"_gbk;
  std::string point = "点"_gbk;
  std::string overflow = "溢出"_gbk;
};

// Built once on first use and shared by every later run of the target, so the GBK conversions are
// not repeated per input.
const Numerals& N() {
  static const Numerals numerals;
  return numerals;
}

// Every numeral here is two bytes in GBK, so digit d is the slice at byte 2d of the digit string;
// any other word gives -1.
int DigitOf(std::string_view word) {
  for (int d = 0; d < 10; ++d) {
    if (word == std::string_view(N().digits).substr(static_cast<std::size_t>(d) * 2, 2)) return d;
  }
  return -1;
}

// A whole number in simplified numerals ("一千零二万三千亿…"); nullopt for anything else.
std::optional<std::uint64_t> ReadWhole(std::string_view words) {
  std::uint64_t total = 0;
  std::uint64_t section = 0;
  std::uint64_t digit = 0;
  // An odd byte count cannot be a run of two-byte numerals.
  if (words.size() % 2 != 0) return std::nullopt;
  // Tracing 一千零二万: 一 sets digit 1, 千 adds 1000 to section, 零 sets digit 0, 二 sets digit 2, and 万
  // turns section plus digit into 1002 × 10000 = 10020000.
  for (std::size_t i = 0; i < words.size(); i += 2) {
    const std::string_view w = words.substr(i, 2);
    if (const int d = DigitOf(w); d >= 0) {
      digit = static_cast<std::uint64_t>(d);
    } else if (w == N().ten || w == N().hundred || w == N().thousand) {
      const std::uint64_t unit = w == N().ten ? 10 : w == N().hundred ? 100 : 1000;
      section += digit * unit;
      digit = 0;
    } else if (w == N().wan) {
      section = (section + digit) * 10'000;
      digit = 0;
    } else if (w == N().yi) {
      // 亿 folds everything read so far into total, so a later 万 scales only the section after it.
      total = (total + section + digit) * 100'000'000;
      section = digit = 0;
    } else {
      return std::nullopt;
    }
  }
  // Empty words read as zero, which ReadSpoken relies on for a text that starts with the point.
  return total + section + digit;
}

// "…元…角…分整" in fen.
std::optional<std::uint64_t> ReadMoneyWords(std::string words) {
  // A lone 零 is read as zero fen.
  if (words == std::string_view(N().digits).substr(0, 2)) return 0;
  // A trailing 整 is dropped before the units are looked for.
  if (words.ends_with(N().exact)) words.resize(words.size() - 2);
  std::uint64_t fen = 0;
  std::string_view rest = words;
  if (const std::size_t at = rest.find(N().yuan); at != std::string_view::npos) {
    const auto whole = ReadWhole(rest.substr(0, at));
    if (!whole) return std::nullopt;
    fen = *whole * 100;
    rest.remove_prefix(at + 2);
  }
  // Jiao comes before fen and each is optional; a leading 零 before its digit is skipped, so 一元零五分
  // reads 100 + 5 = 105 fen.
  for (const auto& [unit, scale] : {std::pair{N().jiao, 10}, std::pair{N().fen, 1}}) {
    const std::size_t at = rest.find(unit);
    if (at == std::string_view::npos) continue;
    std::string_view digits = rest.substr(0, at);
    if (digits.starts_with(std::string_view(N().digits).substr(0, 2))) digits.remove_prefix(2);
    if (digits.size() != 2 || DigitOf(digits) < 0) return std::nullopt;
    fen += static_cast<std::uint64_t>(DigitOf(digits) * scale);
    rest.remove_prefix(at + 2);
  }
  // Bytes left after the last unit refuse the whole text.
  if (!rest.empty()) return std::nullopt;
  return fen;
}

// "一十二点零五" in fen.
std::optional<std::uint64_t> ReadSpoken(std::string_view spoken) {
  const std::size_t at = spoken.find(N().point);
  const auto whole = ReadWhole(spoken.substr(0, at));
  if (!whole) return std::nullopt;
  std::uint64_t fen = *whole * 100;
  // Without a point the amount is whole yuan.
  if (at == std::string_view::npos) return fen;
  const std::string_view decimals = spoken.substr(at + 2);
  // At most two decimals are allowed, each two bytes.
  if (decimals.empty() || decimals.size() > 4 || decimals.size() % 2 != 0) return std::nullopt;
  // The first decimal counts ten fen and the second one, so 一十二点零五 gives 1200 + 0 + 5 = 1205.
  std::uint64_t scale = 10;
  for (std::size_t i = 0; i < decimals.size(); i += 2, scale /= 10) {
    const int d = DigitOf(decimals.substr(i, 2));
    if (d < 0) return std::nullopt;
    fen += static_cast<std::uint64_t>(d) * scale;
  }
  return fen;
}

// The words name the amount rounded to the fen; a double of this size carries at most a few
// fen of error near the top of the range.
bool SameAmount(std::uint64_t fen, double yuan) {
  // Half a fen allows for rounding; the relative term covers a double's spacing near 10^15 fen,
  // where it adds about one fen.
  const double x = yuan * 100;
  return std::fabs(static_cast<double>(fen) - x) <= 0.5 + 1e-9 + x * 1e-15;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const double yuan = lanling::ReadAmount(text);
  const std::string words = lanling::MoneyWords(yuan);
  const std::string spoken = lanling::AmountToSpeech(text);
  // The overflow word is accepted only when the amount in fen is not below the largest value, or
  // is NaN.
  if (words == N().overflow) {
    Require(!(yuan * 100 < 999'999'999'999'999.0) || std::isnan(yuan),
            "only amounts beyond the largest one overflow");
    return 0;
  }
  const auto fen = ReadMoneyWords(words);
  Require(fen.has_value(), "money words are well formed");
  // A negative amount is checked against zero fen.
  Require(SameAmount(*fen, yuan < 0 ? 0.0 : yuan), "money words read back to the amount");
  const auto spoken_fen = ReadSpoken(spoken);
  Require(spoken_fen.has_value(), "the spoken amount is well formed");
  // The spoken and written forms must agree exactly in fen, not merely within the rounding
  // allowance.
  Require(*spoken_fen == *fen, "the spoken amount reads back to the same fen");
  return 0;
}
