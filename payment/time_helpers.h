// Conversions between the web protocol's Unix-style timestamps and the date texts of the payment
// list. The program takes the machine's clock to be China time (UTC+8) for seconds counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lanling {

// A calendar date and a time of day to the second, with no time zone attached.
struct DateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Plain calendar arithmetic, no zone and no daylight saving: whole seconds since 1970-01-01
// 00:00:00 of the same clock, and back.
[[nodiscard]] std::int64_t CalendarSeconds(const DateTime& t);
[[nodiscard]] DateTime DateTimeFromCalendarSeconds(std::int64_t seconds);

// The wall clock of the payment list's seconds-based rows: China time, whatever the machine's
// zone. The shop's day is the date on this clock.
[[nodiscard]] DateTime ShopTimeAt(std::int64_t unix_seconds);
// "20261215": the shop's day of that instant, as record files are named by it.
[[nodiscard]] std::string ShopDayAt(std::int64_t unix_seconds);
[[nodiscard]] std::int64_t UnixSecondsNow();
[[nodiscard]] std::int64_t UnixMillisecondsNow();
// The instant a China-time wall clock shows `t`: the inverse of ShopTimeAt.
[[nodiscard]] std::int64_t ShopSecondsAt(const DateTime& t);

// 13-digit text: seconds since 1970-01-01 08:00:00 on the local clock, then the three
// milliseconds digits of the current second.
[[nodiscard]] std::string MillisTimestamp();
// The same for a given local wall-clock time; MillisTimestamp() reads the clock and calls this.
[[nodiscard]] std::string MillisTimestampAt(const DateTime& local, int millis);

// A 10-byte text is a seconds count shown in China time; any other length is a milliseconds
// count shown in the machine's zone. Text of another length that is not a plain decimal number
// (or too large for a date) gives empty text.
[[nodiscard]] std::string TimestampToDateText(std::string_view text);

// True when the user's time format (LC_TIME) shows hours on the 24-hour clock.
[[nodiscard]] bool Uses24HourClock();
// Classifies a strftime-style time format: %H %k %T %R mean 24 hours, %I %l %r mean 12.
[[nodiscard]] bool TimeFormatUses24Hour(std::string_view time_format);

// Whether the user's settings show the time on a 24-hour clock (the locale's time format on
// POSIX, the user's time format on Windows); time_helpers_posix.cpp / time_helpers_win.cpp.
[[nodiscard]] bool SystemUses24HourClock();
// Tests pin the clock with true/false; std::nullopt goes back to the user's locale.
void ForceClockForTesting(std::optional<bool> uses_24_hour);

// Date part then time part, each from its picture: runs of y, M, d, H, h, m, s stand for the
// fields (one letter: no padding, two: two digits, yyyy: the full year), text in single quotes
// and every other byte are copied. A picture shorter than 3 bytes gives an empty part; a value
// that is no valid date gives empty text.
[[nodiscard]] std::string FormatDateTime(const DateTime& t, std::string_view date_picture,
                                         std::string_view time_picture);

}  // namespace lanling
