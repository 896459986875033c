/*
 * Checks how amount text becomes money words and speech. ReadAmount turns text into a double.
 * MoneyWords renders that double in yuan, jiao and fen words, rounded to the fen. AmountToSpeech
 * takes the raw text and gives the spoken form with a point. ReplacePairs is the ordered
 * substitution behind these conversions. The cases cover rounding, zero fill between units, the
 * overflow word and input that is no number.
 */
#include "payment/money_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/text/gbk.h"
#include "support/text/text.h"

namespace lanling {
namespace {

// Amounts are rounded half up to the fen: "0.015" gives 二分, "0.005" gives 一分, and "0.004" gives
// plain 零. A skipped unit brings in 零, as in "10.05" → 一十元零五分, and 整 closes any amount without
// fen. From 10000000000000 upward the words become 溢出, and the speech keeps its 零点 prefix.
// "1,000.00" reads as 1 because the comma ends the number.
TEST(MoneyWordsTest, AmountTextsInWordsAndSpeech) {
  struct Case {
    std::string amount, words, speech;
  };
  const Case cases[] = {
      {"12.50", "一十二元五角整"_gbk, "一十二点五"_gbk},
      {"0.01", "一分"_gbk, "零点零一"_gbk},
      {"0.10", "一角整"_gbk, "零点一"_gbk},
      {"0.5", "五角整"_gbk, "零点五"_gbk},
      {"0.53", "五角三分"_gbk, "零点五三"_gbk},
      {"1", "一元整"_gbk, "一"_gbk},
      {"1.01", "一元零一分"_gbk, "一点零一"_gbk},
      {"1.50", "一元五角整"_gbk, "一点五"_gbk},
      {"10", "一十元整"_gbk, "一十"_gbk},
      {"10.05", "一十元零五分"_gbk, "一十点零五"_gbk},
      {"10.50", "一十元零五角整"_gbk, "一十点五"_gbk},
      {"10.55", "一十元零五角五分"_gbk, "一十点五五"_gbk},
      {"100.5", "一百元零五角整"_gbk, "一百点五"_gbk},
      {"105", "一百零五元整"_gbk, "一百零五"_gbk},
      {"2000", "二千元整"_gbk, "二千"_gbk},
      {"12345.6", "一万二千三百四十五元六角整"_gbk, "一万二千三百四十五点六"_gbk},
      {"0.004", "零"_gbk, "零点零"_gbk},
      {"0", "零"_gbk, "零点零"_gbk},
      {"abc", "零"_gbk, "零点零"_gbk},
      {"1,000.00", "一元整"_gbk, "一"_gbk},
      {"0.015", "二分"_gbk, "零点零二"_gbk},
      {"0.005", "一分"_gbk, "零点零一"_gbk},
      {"0.29", "二角九分"_gbk, "零点二九"_gbk},  // 28.999... fen without the nudge
      {"100005", "一十万零五元整"_gbk, "一十万零五"_gbk},
      {"1000000.01", "一百万元零一分"_gbk, "一百万点零一"_gbk},
      {"100000000", "一亿元整"_gbk, "一亿"_gbk},
      {"120000000.5", "一亿二千万元零五角整"_gbk, "一亿二千万点五"_gbk},
      {"9999999999999.99", "九万九千九百九十九亿九千九百九十九万九千九百九十九元九角九分"_gbk,
       "九万九千九百九十九亿九千九百九十九万九千九百九十九点九九"_gbk},
      {"10000000000000", "溢出"_gbk, "零点溢出"_gbk},
      {"1e300", "溢出"_gbk, "零点溢出"_gbk},
      {"1e99999", "溢出"_gbk, "零点溢出"_gbk},
      // Full-width digits, point and blanks are read as their ASCII forms.
      {"\xA1\xA1\xA3\xB1\xA3\xB2\xA3\xAE\xA3\xB5", "一十二元五角整"_gbk, "一十二点五"_gbk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    // The words go through ReadAmount first. AmountToSpeech gets the text as written, so both
    // paths must agree on the same input.
    EXPECT_EQ(MoneyWords(ReadAmount(c.amount)), c.words);
    EXPECT_EQ(AmountToSpeech(c.amount), c.speech);
  }
}

// Positive infinity and NaN count as overflow. Negative infinity and any negative value give the
// zero word.
TEST(MoneyWordsTest, ValuesThatAreNoAmount) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(MoneyWords(kInf), "溢出"_gbk);
  EXPECT_EQ(MoneyWords(std::nan("")), "溢出"_gbk);
  EXPECT_EQ(MoneyWords(-kInf), "零"_gbk);
  EXPECT_EQ(MoneyWords(-12.5), "零"_gbk);
  // These two values show the upper limit. 9999999999999.994 rounds down to 99 fen and stays in
  // range. 9999999999999.996 rounds up to 10^13 and overflows.
  EXPECT_EQ(MoneyWords(9999999999999.994),
            "九万九千九百九十九亿九千九百九十九万九千九百九十九元九角九分"_gbk);
  EXPECT_EQ(MoneyWords(9999999999999.996), "溢出"_gbk);
}

// ReadAmount reads an optional sign, digits, one point and an exponent with digits, and stops at
// the first character it cannot use. Text with no leading digits reads as 0, a comma ends the
// number, and an embedded NUL ends it too: "7\0" "1" reads as 7.
TEST(ReadAmountTest, ReadsLikeAtofWithoutLocale) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"12.50", 12.5},
      {" \t+3", 3},
      {"-2.5x", -2.5},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2yuan", 0.01},
      {"2e", 2},  // an exponent needs digits
      {"2e+", 2},
      {"1.5.5", 1.5},
      {"--1", 0},
      {".", 0},
      {"", 0},
      {"nan", 0},  // only digits make a number here
      {"inf", 0},
      {"0x1A", 0},
      {"1,5", 1},                         // a comma is no decimal point, whatever the locale
      {"\xA3\xAD\xA3\xB7", -7},           // full-width minus and seven
      {"\xA3\xB1\xA3\xC5\xA3\xB2", 100},  // full-width 1E2
      {"\xA1\xA1 8", 8},
      {"\xB0\xA3\xB1", 0},  // A3 as a trail byte is not a full-width form
      {"1e-99999", 0},
      {std::string(400, '0') + "1", 1},
      {"0." + std::string(400, '0') + "1", 0},
      {std::string("7\0"
                   "1",
                   3),
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadAmount(c.text), c.value);
  }
  // A 401-digit integer is too large for a double and reads as infinity, whereas 400 leading zeros
  // before a 1 still read as 1.
  EXPECT_EQ(ReadAmount("1" + std::string(400, '0')), std::numeric_limits<double>::infinity());
}

// Each pair runs over the whole text before the next pair starts, left to right and without
// overlap: "aaaa" with aa→b gives "bb", and a→b then b→c turns "abc" into "ccc". An empty search
// text changes nothing. Inserted text is not searched again.
TEST(ReplacePairsTest, PairsApplyInOrderWithoutOverlap) {
  EXPECT_EQ(ReplacePairs("aaaa", {{"aa", "b"}}), "bb");
  EXPECT_EQ(ReplacePairs("abc", {{"a", "b"}, {"b", "c"}}), "ccc");
  EXPECT_EQ(ReplacePairs("abc", {{"", "x"}, {"c", ""}}), "ab");
  EXPECT_EQ(ReplacePairs("aXa", {{"a", "aa"}}), "aaXaa");  // replacements are not searched again
  EXPECT_EQ(ReplacePairs("", {{"a", "b"}}), "");
  EXPECT_EQ(ReplacePairs("12345", {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}}),
            "abcde");
  EXPECT_EQ(ReplacePairs("一十元整"_gbk, {{"整"_gbk, ""}, {"元"_gbk, "点"_gbk}}), "一十点"_gbk);
}

}  // namespace
}  // namespace lanling
