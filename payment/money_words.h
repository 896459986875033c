// Amounts in words: the written money style ("一十二元五角整") and the spoken decimal that the
// payment announcement reads out ("一十二点五"). All texts are GBK.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace lanling {

struct ReplacePair {
  std::string_view find;
  std::string_view replacement;
};

// Applies the pairs in order (callers pass one to five); each replaces every occurrence of its
// find text, left to right without overlap. An empty find text changes nothing.
[[nodiscard]] std::string ReplacePairs(std::string_view text,
                                       std::initializer_list<ReplacePair> pairs);

// The amount in yuan written out in simplified numerals, rounded half up to whole fen.
// "零" for nothing (and for negative amounts), "溢出" beyond 999 999 999 999 999 fen or for a
// value that is no number.
[[nodiscard]] std::string MoneyWords(double yuan);

// Reads the text the way atof does (white space, sign, digits, point, exponent; it stops at the
// first byte that does not fit, and no number at all gives 0), after turning full-width ASCII
// forms into ASCII and the ideographic blank into a blank. No locale is involved.
[[nodiscard]] double ReadAmount(std::string_view text);

// The spoken number for an amount text, without the trailing "元".
[[nodiscard]] std::string AmountToSpeech(std::string_view amount);

}  // namespace lanling
