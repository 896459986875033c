/*
 * Converts between shop time, Unix seconds and text. Shop time is the calendar eight hours ahead
 * of Unix time, computed by day arithmetic rather than the machine's zone. DateTime values go
 * through a small picture formatter (y, M, d, H, h, m, s, quoted text), which FormatDateTime
 * guards with a range check. Notice timestamps become display text: ten characters as seconds
 * through the shop offset, anything else as milliseconds in the machine's local zone. The 12- or
 * 24-hour choice comes from the locale once, or from a test override.
 */
#include "payment/time_helpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "support/settings/file_system.h"

namespace lanling {
namespace {

// The protocol's seconds are counted from 08:00 of 1970-01-01 on the local clock, as if every
// machine were in China time.
constexpr std::int64_t kChinaOffsetSeconds = 8 * 3600;
constexpr std::int64_t kSecondsPerDay = 86400;

// Counting years from March puts the leap day last, and 400-year eras of 146097 days keep negative
// years right. For the epoch day (1970, 1, 1): y becomes 1969, era 4, yoe 369, doy 306, doe
// 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; IsValid checks the month before it calls here.
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// The range an automation date can hold; anything outside is no date.
bool IsValid(const DateTime& t) {
  // The && order means DaysInMonth only sees a year and month already in range.
  return t.year >= 100 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

void AppendNumber(std::string& out, long long value, int min_digits) {
  char buffer[32];
  // %0*lld pads with zeros up to min_digits and never cuts: a year with five digits stays five.
  const int n = std::snprintf(buffer, sizeof buffer, "%0*lld", min_digits, value);
  if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
}

bool IsPictureLetter(char c) {
  return c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'h' || c == 'm' || c == 's';
}

std::string FormatPicture(const DateTime& t, std::string_view picture) {
  std::string out;
  // A picture under three characters gives nothing, which is how ShopDayAt's empty time picture
  // leaves the time out.
  if (picture.size() < 3) return out;
  for (std::size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    if (c == '\'') {
      // Quoted text is copied as is; '' inside the quotes is one quote.
      ++i;
      while (i < picture.size()) {
        if (picture[i] == '\'') {
          if (i + 1 < picture.size() && picture[i + 1] == '\'') {
            out.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out.push_back(picture[i++]);
      }
      continue;
    }
    if (!IsPictureLetter(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    // The run of one letter sets the width: one letter is unpadded, two or more pad to 2 digits,
    // and only y three or more times prints the 4-digit year; y or yy give the year % 100.
    std::size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    i += run;
    const int pad = run >= 2 ? 2 : 1;
    switch (c) {
      case 'y':
        if (run >= 3) {
          AppendNumber(out, t.year, 4);
        } else {
          AppendNumber(out, t.year % 100, pad);
        }
        break;
      case 'M':
        AppendNumber(out, t.month, pad);
        break;
      case 'd':
        AppendNumber(out, t.day, pad);
        break;
      case 'H':
        AppendNumber(out, t.hour, pad);
        break;
      case 'h':
        // Hours 0 and 12 print 12; 13 prints 1.
        AppendNumber(out, t.hour % 12 == 0 ? 12 : t.hour % 12, pad);
        break;
      case 'm':
        AppendNumber(out, t.minute, pad);
        break;
      // Only 's' reaches here, since IsPictureLetter admits just these seven letters.
      default:
        AppendNumber(out, t.second, pad);
        break;
    }
  }
  return out;
}

// atoi over the 10-byte form: leading white space, a sign, decimal digits; a count beyond the
// 32-bit range sticks at its limit.
std::int32_t ReadInt32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  // Digits stop growing at 2^31, just enough for "-2147483648"; a positive value is then capped at
  // 2^31 - 1.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, kLimit - 1));
}

std::string SecondsToDateText(std::string_view text) {
  // The date gets an unpadded month and a two-digit day; the hour follows the locale's 12- or
  // 24-hour choice.
  const DateTime t = DateTimeFromCalendarSeconds(ReadInt32(text) + kChinaOffsetSeconds);
  return FormatDateTime(t, "yyyy-M-dd ", Uses24HourClock() ? "HH:mm:ss" : "hh:mm:ss");
}

std::string MillisToDateText(std::string_view text) {
  std::uint64_t millis = 0;
  for (const char c : text) {
    // Any non-digit gives empty text, and the next line refuses a value that would pass 2^64 - 1.
    if (c < '0' || c > '9') return {};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (millis > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return {};
    millis = millis * 10 + digit;
  }
  const std::uint64_t seconds = millis / 1000;
  // Seconds too large for time_t give empty text rather than a wrapped time.
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<time_t>::max())) return {};
  const auto when = static_cast<time_t>(seconds);
  struct tm local {};
  // This form uses the machine's own zone, not the shop offset.
  if (!ToLocalTime(when, local)) return {};
  char buffer[80];
  const int n = std::snprintf(buffer, sizeof buffer, "%lld-%d-%d %02d:%02d:%02d",
                              static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1,
                              local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// -1: follow the locale; 0 or 1: forced by a test.
std::atomic<int> forced_clock{-1};

}  // namespace

std::int64_t CalendarSeconds(const DateTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 +
         t.second;
}

DateTime DateTimeFromCalendarSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  // Division truncates toward zero, so a negative remainder moves back a day: -1 becomes day -1
  // with rest 86399, i.e. 23:59:59.
  std::int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  // The inverse of DaysFromCivil: day of the 400-year era, year of era, March-based day of year,
  // then the month from the 153-days-per-five-months pattern.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  DateTime t;
  // January and February belong to the next civil year in the March-based count.
  t.year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  t.month = static_cast<int>(month);
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

DateTime ShopTimeAt(std::int64_t unix_seconds) {
  // Unix second 0 reads as 08:00:00 of the epoch day.
  return DateTimeFromCalendarSeconds(unix_seconds + kChinaOffsetSeconds);
}

std::string ShopDayAt(std::int64_t unix_seconds) {
  // An empty time picture leaves just the eight digits yyyyMMdd.
  return FormatDateTime(ShopTimeAt(unix_seconds), "yyyyMMdd", "");
}

std::int64_t UnixSecondsNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

std::int64_t UnixMillisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads t as shop time, the inverse of ShopTimeAt.
std::int64_t ShopSecondsAt(const DateTime& t) { return CalendarSeconds(t) - kChinaOffsetSeconds; }

std::string MillisTimestampAt(const DateTime& local, int millis) {
  std::string out = std::to_string(ShopSecondsAt(local));
  // The milliseconds follow as exactly three digits: seconds 1000 and millis 7 give "1000007".
  AppendNumber(out, millis, 3);
  return out;
}

std::string MillisTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  struct tm local {};
  // The machine's local fields are read as shop time, so the number equals Unix time only where
  // the local zone is eight hours ahead.
  ToLocalTime(seconds, local);
  const DateTime t{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     std::min(local.tm_sec, 59)};
  // The remainder is negative before the epoch; adding 1000 keeps it within three digits.
  return MillisTimestampAt(t, static_cast<int>(millis < 0 ? millis + 1000 : millis));
}

std::string TimestampToDateText(std::string_view text) {
  return text.size() == 10 ? SecondsToDateText(text) : MillisToDateText(text);
}

bool TimeFormatUses24Hour(std::string_view time_format) {
  for (std::size_t i = 0; i < time_format.size(); ++i) {
    if (time_format[i] != '%') continue;
    std::size_t j = i + 1;
    // Flags and the E/O modifiers may stand between % and the conversion.
    while (j < time_format.size() &&
           std::string_view("_-0^#EO").find(time_format[j]) != std::string_view::npos) {
      ++j;
    }
    if (j >= time_format.size()) break;
    switch (time_format[j]) {
      case 'H':
      case 'k':
      case 'T':
      case 'R':
        return true;
      case 'I':
      case 'l':
      case 'r':
        return false;
      default:
        break;
    }
    i = j;
  }
  // A format with none of these conversions counts as 24-hour.
  return true;
}

bool Uses24HourClock() {
  const int forced = forced_clock.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  // The user's locale does not change while we run; asking once keeps the notice path cheap.
  static const bool from_locale = SystemUses24HourClock();
  return from_locale;
}

void ForceClockForTesting(std::optional<bool> uses_24_hour) {
  // nullopt stores -1, giving the choice back to the locale.
  forced_clock.store(uses_24_hour ? (*uses_24_hour ? 1 : 0) : -1, std::memory_order_relaxed);
}

std::string FormatDateTime(const DateTime& t, std::string_view date_picture,
                           std::string_view time_picture) {
  // A DateTime out of range gives empty text rather than a formatted impossible date.
  if (!IsValid(t)) return {};
  return FormatPicture(t, date_picture) + FormatPicture(t, time_picture);
}

}  // namespace lanling
