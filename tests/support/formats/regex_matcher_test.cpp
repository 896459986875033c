/*
 * Checks RegexMatcher, which runs one pattern over a subject and keeps the results for later
 * reads: the counts of matches and groups, the text and byte offset of each, and a replacement
 * over the subject. Each test calls Search first and reads afterwards; a failed Search, or none at
 * all, leaves every read empty. Search's trailing flags are case sensitivity, multiline anchors,
 * global matching and the quote marker, in that order, as the calls below pass them.
 */
#include "support/formats/regex_matcher.h"

#include <gtest/gtest.h>

#include "support/text/gbk.h"

namespace lanling {
namespace {

// The lazy .+? stops at the first charset= after a meta tag, [^\w]? skips one optional quote, and
// the group takes letters, digits, underscores and hyphens, so a closing quote or semicolon ends
// the name.
constexpr std::string_view kCharsetPattern = R"(<meta.+?charset=[^\w]?([-\w]+))";

TEST(RegexMatcherTest, FindsDeclaredCharset) {
  struct Case {
    std::string head;
    std::string expected;
  };
  const Case cases[] = {
      {R"(<head><meta http-equiv="Content-Type" content="text/html; charset=gb2312"></head>)",
       "gb2312"},
      {R"(<html><head><meta charset="UTF-8"><title>x</title>)", "UTF-8"},
      {R"(<HEAD><META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=GBK">)", "GBK"},
      {"<head>\n<meta name=\"a\">\n<meta content=\"text/html;charset=big5\">", "big5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    RegexMatcher matcher;
    // With only a pattern and a subject, Search ignores case, as the upper-case META case shows.
    ASSERT_TRUE(matcher.Search(kCharsetPattern, c.head));
    EXPECT_EQ(matcher.MatchCount(), 1);
    EXPECT_EQ(matcher.SubMatchCount(), 1);
    // Both indexes start at 1: this is group 1 of the first match.
    EXPECT_EQ(matcher.GetSubMatch(1, 1), c.expected);
  }
}

TEST(RegexMatcherTest, PageWithoutTagHasNoMatch) {
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.Search(kCharsetPattern, "<html><head><title>收款</title></head>"_gbk));
  EXPECT_EQ(matcher.MatchCount(), 0);
  EXPECT_EQ(matcher.SubMatchCount(), 0);
  // With no match, reads at any index give an empty string instead of failing.
  EXPECT_EQ(matcher.GetSubMatch(1, 1), "");
  EXPECT_EQ(matcher.GetMatch(1), "");
}

TEST(RegexMatcherTest, InvalidPatternFailsAndReadsEmpty) {
  for (const char* pattern : {"(", "a[", "*a", "a{2,1}", "(?<n>a)\\k<m>"}) {
    SCOPED_TRACE(pattern);
    RegexMatcher matcher;
    // A successful search comes first, so the checks below show that a failed Search drops the
    // earlier results while still recording the rejected pattern.
    ASSERT_TRUE(matcher.Search("(a)", "a"));
    EXPECT_FALSE(matcher.Search(pattern, "a(b"));
    EXPECT_EQ(matcher.GetPattern(), pattern);
    EXPECT_EQ(matcher.MatchCount(), 0);
    EXPECT_EQ(matcher.GetMatch(1), "");
    EXPECT_EQ(matcher.GetSubMatch(1, 1), "");
    EXPECT_EQ(matcher.Replace("x"), "");
  }
}

TEST(RegexMatcherTest, QuoteMarkerStandsForDoubleQuote) {
  RegexMatcher matcher;
  // The sixth flag turns each marker into a double quote before compiling, as GetPattern shows.
  // Here case is ignored, anchors are multiline and matching is global.
  ASSERT_TRUE(matcher.Search("charset=#引号(\\w+)#引号"_gbk, R"(<meta charset="gbk">)", false, true,
                             true, true));
  EXPECT_EQ(matcher.GetPattern(), R"re(charset="(\w+)")re");
  EXPECT_EQ(matcher.GetSubMatch(1, 1), "gbk");

  // Without the flag the marker is plain pattern text.
  ASSERT_TRUE(matcher.Search("#引号"_gbk, R"(")"));
  // The subject is a lone quote, so the literal marker text finds nothing in it.
  EXPECT_EQ(matcher.MatchCount(), 0);
}

TEST(RegexMatcherTest, OptionsChangeMatching) {
  struct Case {
    std::string pattern, subject;
    bool case_sensitive, multiline, global;
    std::vector<std::string> expected;
  };
  // An empty match is counted at each of the three positions in "ab". In multiline mode, $ matches
  // before a carriage return. The empty class a[] never matches. A backreference to a group that
  // took no part matches empty, so (a)?b\1 finds "b".
  const Case cases[] = {
      {"ab", "AB ab", false, true, true, {"AB", "ab"}},
      {"ab", "AB ab", true, true, true, {"ab"}},
      {"ab", "AB ab", false, true, false, {"AB"}},
      {"^\\w+$", "one\ntwo", false, true, true, {"one", "two"}},
      {"^\\w+$", "one\ntwo", false, false, true, {}},
      {"^\\w+$", "one\r\ntwo", false, true, true, {"one", "two"}},
      {"\\w+$", "one\n", false, false, true, {}},  // "$" alone is the very end
      {"a.c", "a\nc abc", false, true, true, {"abc"}},
      {"x*", "ab", false, true, true, {"", "", ""}},
      {"a+?", "aaa", false, true, true, {"a", "a", "a"}},
      {"[^\\d]+", "12ab34", false, true, true, {"ab"}},
      {"\\u0041", "xAx", true, true, true, {"A"}},
      {"a[]", "a", false, true, true, {}},
      {"(a)?b\\1", "b", false, true, true, {"b"}},
      {"收款"_gbk, "微信收款到账收款"_gbk, false, true, true, {"收款"_gbk, "收款"_gbk}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " over " + c.subject);
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search(c.pattern, c.subject, c.case_sensitive, c.multiline, c.global));
    // ASSERT ends a case with the wrong count before its matches are compared one by one.
    ASSERT_EQ(matcher.MatchCount(), static_cast<int>(c.expected.size()));
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // GetMatch counts from 1, so expected[i] is read as match i + 1.
      EXPECT_EQ(matcher.GetMatch(static_cast<int>(i) + 1), c.expected[i]);
    }
  }
}

TEST(RegexMatcherTest, GroupsAndPositions) {
  const std::string subject = "金额：12.50元 金额：3元"_gbk;
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.Search("(\\d+)(\\.\\d+)?"_gbk, subject));
  ASSERT_EQ(matcher.MatchCount(), 2);
  EXPECT_EQ(matcher.SubMatchCount(), 2);

  // The 99 is overwritten by every read that finds its match, so a missing write shows up as a
  // failure.
  std::int64_t position = 99;
  EXPECT_EQ(matcher.GetMatch(1, &position), "12.50");
  EXPECT_EQ(position, 6);  // "金额：" is six GBK bytes
  EXPECT_EQ(matcher.GetSubMatch(1, 2, &position), ".50");
  // Group offsets are also measured from the subject's start: 6 bytes of prefix plus the two
  // digits of 12 give 8.
  EXPECT_EQ(position, 8);
  EXPECT_EQ(matcher.GetMatch(2, &position), "3");
  EXPECT_EQ(position, static_cast<std::int64_t>(subject.find('3')));
  EXPECT_EQ(matcher.GetSubMatch(2, 2), "");  // the group took no part in this match

  // Two matches of two groups each make match 0 or 3, group 0 or 3, and negatives out of range.
  // Group 0 does not stand for the whole match here.
  for (auto [n, k] : {std::pair{0, 1}, {3, 1}, {1, 0}, {1, 3}, {-1, -1}}) {
    EXPECT_EQ(matcher.GetSubMatch(n, k), "") << n << "," << k;
  }
  EXPECT_EQ(matcher.GetMatch(3), "");
}

TEST(RegexMatcherTest, ReplaceExpandsGroupReferences) {
  struct Case {
    std::string pattern, subject, replacement;
    bool global;
    std::string expected;
  };
  // $& is the match, $` the text before it, $' the text after it and $$ one dollar. $10 takes
  // group 10 when it exists, while $11 falls back to group 1 and a literal 1, giving a1. Without
  // global, only the first match is replaced. An empty pattern matches at every position, the end
  // included, giving -a-b-.
  const Case cases[] = {
      {"(\\w+)=(\\w+)", "a=1;b=2", "$2=$1", true, "1=a;2=b"},
      {"(\\w+)=(\\w+)", "a=1;b=2", "$2=$1", false, "1=a;b=2"},
      {"b", "abc", "[$&|$`|$'|$$]", true, "a[b|a|c|$]c"},
      {"(a)", "a", "$2$0$", true, "$2$0$"},  // groups that do not exist stay literal
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$10-$11", true, "j-a1"},
      {"z", "abc", "x", true, "abc"},
      {"", "ab", "-", true, "-a-b-"},
      {"元"_gbk, "1元2元"_gbk, "块"_gbk, true, "1块2块"_gbk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + c.replacement);
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search(c.pattern, c.subject, false, true, c.global));
    EXPECT_EQ(matcher.Replace(c.replacement), c.expected);
  }
}

TEST(RegexMatcherTest, CatastrophicBacktrackingIsRefusedNotHung) {
  const std::string subject = std::string(5000, 'a') + "!";
  RegexMatcher matcher;
  // The trailing ! keeps the nested quantifier from ever matching, and the ways to split 5000 a's
  // between the two loops explode. The search is refused and reported as failed instead of running
  // on.
  EXPECT_FALSE(matcher.Search("(a+)+$", subject, true, false));
  EXPECT_EQ(matcher.MatchCount(), 0);
  // The same engine still answers sane patterns over the same subject.
  EXPECT_TRUE(matcher.Search("a+!$", subject));
  EXPECT_EQ(matcher.MatchCount(), 1);
}

TEST(RegexMatcherTest, CopiesKeepTheirOwnSearch) {
  RegexMatcher first;
  ASSERT_TRUE(first.Search("(b)", "abc"));
  // The copy starts with the first search's results, then searches on its own without touching
  // first.
  RegexMatcher second = first;
  EXPECT_EQ(second.GetSubMatch(1, 1), "b");
  ASSERT_TRUE(second.Search("(c)", "abc"));
  EXPECT_EQ(first.GetSubMatch(1, 1), "b");
  EXPECT_EQ(second.GetSubMatch(1, 1), "c");
}

TEST(RegexMatcherTest, FreshMatcherReadsEmpty) {
  const RegexMatcher matcher;
  EXPECT_EQ(matcher.GetPattern(), "");
  EXPECT_EQ(matcher.MatchCount(), 0);
  // Replace before any Search gives an empty string, not the subject.
  EXPECT_EQ(matcher.Replace("x"), "");
}

}  // namespace
}  // namespace lanling
