/*
 * Checks the payment time helpers: turning Unix timestamp text into date text, building
 * millisecond timestamps, converting calendar seconds to dates and back, formatting dates with
 * pictures, and choosing between the 12- and 24-hour clock. ScopedZone pins the machine zone for
 * each block. ForceClockForTesting pins the clock choice, so tests that set it reset it
 * afterwards.
 */
#include "payment/time_helpers.h"

#include <gtest/gtest.h>
#include <time.h>

#include <optional>
#include <string>

#include "tests/payment/scoped_zone.h"

namespace lanling {
namespace {

using testing::ScopedZone;

class TimestampToDateTextTest : public ::testing::Test {
 protected:
  // Drops the forced clock so a value set by one case does not leak into later tests.
  void TearDown() override { ForceClockForTesting(std::nullopt); }
};

// Every case is checked under three machine zones, so passing proves that ten-character second
// counts are always shown at UTC+8. For example, 0 gives 08:00:00, and 9999999999 clamps to
// 2147483647, which is 03:14:07 UTC and so 11:14:07 at UTC+8.
TEST_F(TimestampToDateTextTest, SecondsAreChinaTimeInEveryZone) {
  struct Case {
    const char* text;
    bool clock_24;
    const char* expected;
  };
  const Case cases[] = {
      {"1528771230", true, "2018-6-12 10:40:30"},
      {"1528794309", true, "2018-6-12 17:05:09"},
      {"1528794309", false, "2018-6-12 05:05:09"},
      {"1546272000", false, "2019-1-01 12:00:00"},  // midnight on the 12-hour clock
      {"1546315200", false, "2019-1-01 12:00:00"},  // noon
      {"0000000000", true, "1970-1-01 08:00:00"},
      {"abcdefghij", true, "1970-1-01 08:00:00"},  // no number counts as 0
      {"  12abcdef", true, "1970-1-01 08:00:12"},  // atoi stops at the first non-digit
      {"-000000001", true, "1970-1-01 07:59:59"},
      {"9999999999", true, "2038-1-19 11:14:07"},  // sticks at the 32-bit limit
      {"1582991999", true, "2020-2-29 23:59:59"},  // leap day
  };
  // In POSIX form, CST-8 is UTC+8, UTC0 has no offset, and the EST5EDT rule adds daylight saving
  // time.
  for (const char* zone : {"CST-8", "UTC0", "EST5EDT,M3.2.0,M11.1.0"}) {
    ScopedZone tz(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.text);
      ForceClockForTesting(c.clock_24);
      EXPECT_EQ(TimestampToDateText(c.text), c.expected);
    }
  }
}

// Here the day is not zero-padded. Millisecond counts drop their last three digits, so
// 1528189230999 gives the same second as ...000. The result then follows the machine zone: 17:00
// at UTC+8 and 09:00 at UTC.
TEST_F(TimestampToDateTextTest, MillisecondsFollowTheMachineZone) {
  {
    ScopedZone tz("CST-8");
    EXPECT_EQ(TimestampToDateText("1528189230000"), "2018-6-5 17:00:30");
    EXPECT_EQ(TimestampToDateText("1528189230999"), "2018-6-5 17:00:30");
    EXPECT_EQ(TimestampToDateText(""), "1970-1-1 08:00:00");
    EXPECT_EQ(TimestampToDateText("5000"), "1970-1-1 08:00:05");
  }
  {
    ScopedZone tz("UTC0");
    ForceClockForTesting(false);  // this path always writes 24-hour time
    EXPECT_EQ(TimestampToDateText("1528189230000"), "2018-6-5 09:00:30");
  }
}

// Trailing letters, a decimal point, a sign, a leading space and a value too large to hold all
// give an empty string, not a date.
TEST_F(TimestampToDateTextTest, NoDateFromTextThatIsNoNumber) {
  for (const char* text :
       {"12a", "1528189230.000", "-5", " 1528189230000", "&amp;x=1", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TimestampToDateText(text), "");
  }
}

// The seconds are counted in local time from 08:00 on 1970-1-1, and the three millisecond digits
// are appended. So 8:00:00 with 999 gives "0" followed by "999".
TEST(MillisTimestampTest, CountsFromEightOClockLocal) {
  EXPECT_EQ(MillisTimestampAt({2018, 6, 12, 10, 40, 30}, 7), "1528771230007");
  EXPECT_EQ(MillisTimestampAt({1970, 1, 1, 8, 0, 0}, 999), "0999");
  EXPECT_EQ(MillisTimestampAt({2001, 9, 9, 9, 46, 40}, 0), "1000000000000");
}

TEST(MillisTimestampTest, NowIsThirteenDigitsInChinaTime) {
  ScopedZone tz("CST-8");  // here the count is the real Unix time
  // The clock MillisTimestamp reads: time() may read a coarser one that lags it by a tick.
  const auto real_seconds = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
  };
  // The call is bracketed by two reads of the same realtime clock, so its leading ten digits must
  // fall between them.
  const time_t before = real_seconds();
  const std::string now = MillisTimestamp();
  const time_t after = real_seconds();
  ASSERT_EQ(now.size(), 13u);
  ASSERT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
  const long long seconds = std::stoll(now.substr(0, 10));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

// The values include 1900, 2000-02-29, and 2100-02-28 23:59:59, whose next day is March 1 because
// 2100 is not a leap year. They also reach 9999-12-31 23:59:59.
TEST(CalendarSecondsTest, RoundTripsAcrossCenturies) {
  for (std::int64_t s :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{951782400}, std::int64_t{4107542399},
        std::int64_t{-2208988800}, std::int64_t{253402300799}}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(CalendarSeconds(DateTimeFromCalendarSeconds(s)), s);
  }
  EXPECT_EQ(DateTimeFromCalendarSeconds(951782400), (DateTime{2000, 2, 29, 0, 0, 0}));
  EXPECT_EQ(DateTimeFromCalendarSeconds(-1), (DateTime{1969, 12, 31, 23, 59, 59}));
}

// Quoted text is copied literally, and a doubled quote gives an apostrophe. On the hh clock, hour
// 0 prints as 12.
TEST(FormatDateTimeTest, Pictures) {
  const DateTime t{2018, 6, 5, 0, 7, 9};
  struct Case {
    const char* date_picture;
    const char* time_picture;
    const char* expected;
  };
  const Case cases[] = {
      {"yyyy-M-dd ", "HH:mm:ss", "2018-6-05 00:07:09"},
      {"yyyy-M-dd ", "hh:mm:ss", "2018-6-05 12:07:09"},
      {"yy/MM/d ", "H.m.s", "18/06/5 0.7.9"},
      {"d 'of' M, yyyy", "", "5 of 6, 2018"},
      {"'it''s' y", "", "it's 18"},
      {"yy", "HH:mm", "00:07"},  // a picture under 3 bytes gives nothing
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date_picture) + "|" + c.time_picture);
    EXPECT_EQ(FormatDateTime(t, c.date_picture, c.time_picture), c.expected);
  }
  // An impossible date or time, such as month 13, February 29 in 2019, or hour 24, formats to
  // nothing.
  EXPECT_EQ(FormatDateTime({2018, 13, 1, 0, 0, 0}, "yyyy-M-dd ", "HH:mm:ss"), "");
  EXPECT_EQ(FormatDateTime({2019, 2, 29, 0, 0, 0}, "yyyy-M-dd ", "HH:mm:ss"), "");
  EXPECT_EQ(FormatDateTime({2018, 1, 1, 24, 0, 0}, "yyyy-M-dd ", "HH:mm:ss"), "");
}

// Only an unescaped 12-hour directive (%I, %r, %l and their flag or modifier forms) selects the
// 12-hour clock. An escaped %%I, an empty format or a lone % leaves it at 24 hours.
TEST(ClockTest, TimeFormatDecidesTheClock) {
  struct Case {
    const char* format;
    bool clock_24;
  };
  const Case cases[] = {{"%H:%M:%S", true},  {"%T", true},           {"%k:%M", true},
                        {"%R", true},        {"%I:%M:%S %p", false}, {"%r", false},
                        {"%l:%M %p", false}, {"%-I.%M", false},      {"%OI:%M", false},
                        {"", true},          {"%%I", true},          {"%", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(TimeFormatUses24Hour(c.format), c.clock_24);
  }
}

TEST(ClockTest, ForcingOverridesTheLocale) {
  ForceClockForTesting(false);
  EXPECT_FALSE(Uses24HourClock());
  ForceClockForTesting(true);
  EXPECT_TRUE(Uses24HourClock());
  ForceClockForTesting(std::nullopt);
}

}  // namespace
}  // namespace lanling
