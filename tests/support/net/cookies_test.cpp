#include "support/net/cookies.h"

#include <gtest/gtest.h>

#include "support/text/gbk.h"

namespace lanling {
namespace {

TEST(MergeCookiesTest, Cases) {
  struct Case {
    std::string kept, fresh, merged, fresh_after;
  };
  const Case cases[] = {
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3;c=4"},
      {"a=1; b=2", "b=deleted", "a=1", "b=deleted"},
      {"a=1; b=2", "a=deleted; b=deleted", "", "a=deleted;b=deleted"},
      {"a=1;a=2", "", "a=1", ""},
      {"", "x=1; x=1", "x=1", "x=1;x=1"},
      {"", "x=1; x=2", "x=1; x=2", "x=1;x=2"},
      {"x=0", "x=1; x=2", "x=1; x=2", "x=1;x=2"},
      {"sid = abc", "", "sid=abc", ""},
      {"", "", "", ""},
      {"A=1", "a=2", "a=2; A=1", "a=2"},
      {"flag; a=1", "flag", "flag; a=1", "flag"},
      {"a=1;", "b=2;", "b=2; a=1", "b=2;"},
      {"k=" + "甲　乙"_gbk, "n=1", "n=1; k=" + "甲乙"_gbk, "n=1"},  // ideographic blank
      {"a=x=deleted; b=1", "", "b=1", ""},
      // An item with a control byte is refused whole; cutting the byte out would make "a\n=1"
      // replace the kept "a".
      {"a=0", "a\n=1", "a=0", ""},
      {"a=0; b=2\x0b", "c=3;;d\x01=4", "c=3; ; a=0", "c=3;;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kept '" + c.kept + "' new '" + c.fresh + "'");
    std::string kept = c.kept;
    std::string fresh = c.fresh;
    EXPECT_EQ(MergeCookies(kept, fresh), c.merged);
    EXPECT_EQ(kept, c.merged);
    EXPECT_EQ(fresh, c.fresh_after);
  }
}

TEST(MergeCookiesTest, EmptyItemsFromDoubleSeparatorsSurviveOnce) {
  std::string kept = "a=1;;b=2;;";
  std::string fresh;
  EXPECT_EQ(MergeCookies(kept, fresh), "a=1; ; b=2");
}

// A reply may set thousands of cookies; every rule still holds at that size.
TEST(MergeCookiesTest, ThousandsOfCookies) {
  constexpr int kCount = 32'000;
  std::string fresh;
  std::string expected;
  for (int i = 0; i < kCount; ++i) {
    const std::string item = "c" + std::to_string(i) + "=" + std::to_string(i);
    fresh += item + "; " + item + "; gone" + std::to_string(i) + "=deleted; ";
    expected += item + "; ";
  }
  std::string kept = "c7=old; k=1; k=2; gone5=5";
  EXPECT_EQ(MergeCookies(kept, fresh), expected + "k=1");
}

TEST(ReplyCookiesTest, SetCookieLinesInAnyCase) {
  const std::string raw =
      "HTTP/1.1 200 OK\r\nset-cookie: sid=abc; Path=/\r\nSET-COOKIE: uin=1\r\n"
      "X-Note: set-cookie-free\r\nSet-Cookie:  spaced=v ;HttpOnly\r\n\r\n";
  const std::string headers = NormalizeSetCookieNames(raw);
  EXPECT_EQ(headers,
            "HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\nSet-Cookie: uin=1\r\n"
            "X-Note: Set-Cookie-free\r\nSet-Cookie:  spaced=v ;HttpOnly\r\n\r\n");
  // Any line mentioning the name counts; one without ";" is taken whole once the label is cut.
  EXPECT_EQ(CookiesFromHeaders(headers), "sid=abc; uin=1; X-Note: Set-Cookie-free; spaced=v");
}

// Servers end header lines with CRLF, but a bare LF ends one too; a cookie holding any other
// control byte is refused rather than mended.
TEST(ReplyCookiesTest, BareLineFeedsEndLinesAndControlBytesRefuseACookie) {
  struct Case {
    std::string headers, cookies;
  };
  const Case cases[] = {
      {"Set-Cookie: a=1\nSet-Cookie: b=2\r\n", "a=1; b=2"},
      {"Set-Cookie: a=1; Path=/\nX: y\r\nSet-Cookie: b=2\n", "a=1; b=2"},
      {"Set-Cookie: a=\x01""1\r\nSet-Cookie: b=2\r\n", "b=2"},
      {"Set-Cookie: a=1\r\rSet-Cookie: b=2\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(CookiesFromHeaders(c.headers), c.cookies);
  }
}

TEST(ReplyCookiesTest, NoCookieLines) {
  EXPECT_EQ(CookiesFromHeaders("HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n"), "");
  EXPECT_EQ(CookiesFromHeaders(""), "");
}

}  // namespace
}  // namespace lanling
