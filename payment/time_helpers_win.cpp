#include <windows.h>

#include "payment/time_helpers.h"

namespace lanling {

bool SystemUses24HourClock() {
  // The user's time format in Windows' own letters: "HH:mm:ss" or "h:mm:ss tt".
  wchar_t format[80] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIMEFORMAT, format, 80) <= 0) return true;
  for (const wchar_t* c = format; *c != L'\0'; ++c) {
    if (*c == L'H') return true;
  }
  return false;
}

}  // namespace lanling
