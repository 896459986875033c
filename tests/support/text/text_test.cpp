/*
 * Checks the text helpers against fixed inputs and expected outputs. The `_gbk` literal builds GBK
 * byte strings for the expectations, and the same helpers are tested on plain ASCII, on GBK text
 * and on broken input. Most tests are single assertions; `TextBetween` and `Base64Decode` run over
 * case tables instead. The random helpers are sampled in a loop and checked only for range,
 * coverage and character class.
 */
#include "support/text/text.h"

#include <gtest/gtest.h>

#include <set>

#include "support/text/gbk.h"

namespace lanling {
namespace {

TEST(GbkTest, LiteralBecomesGbkBytes) {
  EXPECT_EQ("微信"_gbk, "\xCE\xA2\xD0\xC5");
  EXPECT_EQ("：￥"_gbk, "\xA3\xBA\xA3\xA4");
  EXPECT_EQ("€"_gbk, "\x80");  // code page 936 maps the euro sign to 0x80
}

// A NUL inside the input ends the conversion: the five-byte view with a NUL at index 2 yields only
// "ab".
TEST(GbkTest, ConversionsRoundTripAndReplace) {
  EXPECT_EQ(Utf8ToGbk("收款 abc"), "收款 abc"_gbk);
  EXPECT_EQ(GbkToUtf8("收款 abc"_gbk), "收款 abc");
  EXPECT_EQ(Utf8ToGbk("a😀b"), "a?b");  // outside GBK: one "?" per character
  EXPECT_EQ(Utf8ToGbk("a\xFF"
                      "b"),
            "a?b");  // not UTF-8 at all
  EXPECT_EQ(Utf8ToGbk(std::string_view("ab\0cd", 5)), "ab");
  EXPECT_EQ(Utf8ToGbk(""), "");
  EXPECT_EQ(GbkToUtf8("\xCE"), "?");  // a lead byte without its trail
}

TEST(TextBetweenTest, Cases) {
  struct Case {
    std::string text, left, right;
    std::int64_t start;
    bool ignore_case;
    std::string expected;
  };
  // Start 1 still finds the pair at offset 0, while start 4 skips to the second "k=". Positions
  // therefore count from one, with 0 and negatives acting as the beginning and a start past the
  // end giving "". The right marker is searched only after the left one, as "[b]a[c]" shows, and
  // "#引号" in a marker matches a double quote.
  const Case cases[] = {
      {"a=\"x\"", "a=#引号"_gbk, "#引号"_gbk, 0, false, "x"},
      {"left only", "left", "]", 0, false, ""},
      {"only ] right", "[", "]", 0, false, ""},
      {"[b]a[c]", "a", "]", 0, false, "[c"},
      {"k=1;k=2;", "k=", ";", 4, false, "2"},
      {"k=1;k=2;", "k=", ";", 1, false, "1"},
      {"k=1;k=2;", "k=", ";", -5, false, "1"},
      {"k=1;k=2;", "k=", ";", 99, false, ""},
      {"Key=V;", "key=", ";", 0, false, ""},
      {"Key=V;", "key=", ";", 0, true, "V"},
      {"<a></a>", "<a>", "</a>", 0, false, ""},
  };
  for (const Case& c : cases) {
    // Labels any failing case with its text and markers, since the table loop would otherwise hide
    // which row broke.
    SCOPED_TRACE(c.text + " | " + c.left + " | " + c.right);
    EXPECT_EQ(TextBetween(c.text, c.left, c.right, c.start, c.ignore_case), c.expected);
  }
}

TEST(TextCutTest, BeforeAndAfterLast) {
  // When the separator is missing, both helpers return "" rather than the whole text.
  EXPECT_EQ(TextBefore("a_b_c", "_"), "a");
  EXPECT_EQ(TextAfterLast("a_b_c", "_"), "c");
  EXPECT_EQ(TextBefore("abc", "_"), "");
  EXPECT_EQ(TextAfterLast("abc", "_"), "");
  EXPECT_EQ(TextAfterLast("一元五角"_gbk, "元"_gbk), "五角"_gbk);
}

TEST(TrimTest, OnlyTheTwoBlanks) {
  const std::string ideo = "\xA1\xA1";
  // Only the ASCII space and the two-byte `ideo` blank are trimmed; tab, CR and LF stay, as the
  // third check shows.
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim(ideo + " x" + ideo), "x");
  EXPECT_EQ(Trim("\tx\r\n"), "\tx\r\n");
  EXPECT_EQ(Trim(ideo + ideo), "");
  EXPECT_EQ(RemoveBlanks(" a b" + ideo + "c\t"), "abc\t");
}

// A trail byte A1 followed by a lead byte A1 is no blank: only a character may be one.
TEST(TrimTest, IdeographicBlankOnlyWhereACharacterStarts) {
  const std::string ideo = "\xA1\xA1";
  const std::string ah_comma = "啊、"_gbk;  // B0 A1 A1 A2
  // The A1 A1 inside B0 A1 A1 A2 is made of a trail byte and a lead byte, so it survives.
  EXPECT_EQ(RemoveBlanks(ah_comma), ah_comma);
  EXPECT_EQ(RemoveBlanks(ideo + ah_comma + ideo + " 啊"_gbk), ah_comma + "啊"_gbk);
  EXPECT_EQ(Trim(ideo + ah_comma + ideo), ah_comma);
  // A lone trailing A1 is half a character and is kept.
  EXPECT_EQ(Trim("啊"_gbk + "\xA1"), "啊"_gbk + "\xA1");
}

TEST(HeaderLineTest, NameAndValue) {
  EXPECT_EQ(HeaderName("Set-Cookie: a=1"), "Set-Cookie");
  // The value is split at the first colon, with the following space dropped; later colons, as in
  // the Location URL, stay in the value.
  EXPECT_EQ(HeaderValue("Set-Cookie: a=1"), "a=1");
  EXPECT_EQ(HeaderValue("Location: http://x:80/"), "http://x:80/");
  EXPECT_EQ(HeaderName("no colon"), "");
  EXPECT_EQ(HeaderValue("no colon"), "");
}

TEST(UrlEncodeTest, Cases) {
  // With the second argument true, letters, digits, '-' and '.' pass through, while '_', '~' and
  // space are escaped, space as %20. With it false, every byte is escaped.
  EXPECT_EQ(UrlEncode("a b_~", true, false), "a%20b%5F%7E");
  EXPECT_EQ(UrlEncode("ab", false, false), "%61%62");
  EXPECT_EQ(UrlEncode("Az09-.", true, false), "Az09-.");
  EXPECT_EQ(UrlEncode("", true, true), "");
  // A true third argument encodes the UTF-8 form of GBK text instead of its raw bytes, as the next
  // line's contrast shows.
  EXPECT_EQ(UrlEncode("元"_gbk, false, true), "%E5%85%83");
  EXPECT_EQ(UrlEncode("元"_gbk, false, false), "%D4%AA");
  EXPECT_EQ(UrlEncode("\n", true, false), "%0A");
}

TEST(Base64DecodeTest, Cases) {
  struct Case {
    std::string text;
    bool strip;
    std::string expected;
    std::string cleaned;
  };
  const Case cases[] = {
      {"QUJD", false, "ABC", "QUJD"},    {"QUI=", false, "AB", "QUI="},
      {"QQ==", false, "A", "QQ=="},      {"QU\r\nJD", false, "ABC", "QUJD"},
      {" QU JD ", false, "ABC", "QUJD"}, {"QUI", false, std::string("AB\0", 3), "QUI"},
      {"QUI", true, "AB", "QUI"},        {"", false, "", ""},
      {"====", false, "", "===="},
  };
  // Taken by value because `Base64Decode` edits its input in place (whitespace and CR/LF removed,
  // as `cleaned` shows) and the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.cleaned);
    EXPECT_EQ(Base64Decode(c.text, c.strip), c.expected);
    EXPECT_EQ(c.text, c.cleaned);
  }
}

TEST(Base64DecodeTest, GarbageNeverOverruns) {
  std::string noise;
  // `i * 37` wraps through every char value, so the input mixes valid digits with arbitrary bytes.
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>(i * 37));
  const std::string decoded = Base64Decode(noise);
  EXPECT_LE(decoded.size(), noise.size());
}

TEST(RandomTest, RangesAndClasses) {
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    // Both bounds are inclusive; 2000 draws are expected to hit all ten values.
    const std::int64_t v = RandomInRange(0, 9);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 9);
    seen.insert(v);
    const std::int64_t wide = RandomInRange(0, 0);  // high 0 stands for the largest int
    ASSERT_GE(wide, 0);
    ASSERT_LE(wide, 32767);  // the spread is 15 bits
  }
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(RandomInRange(5, 5), 5);

  const std::string word = RandomAlnum(10);
  ASSERT_EQ(word.size(), 10u);
  // Cast to unsigned char because `std::isalnum` on a negative char is undefined.
  for (const char c : word) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  EXPECT_EQ(RandomAlnum(0), "");
  // A negative length yields an empty string, the same as zero.
  EXPECT_EQ(RandomAlnum(-3), "");
}

}  // namespace
}  // namespace lanling
