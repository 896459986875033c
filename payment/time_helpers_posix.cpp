/*
 * Reads the user's LC_TIME time format through a locale object freed on return and reports whether
 * it shows a 24-hour clock; a failed lookup counts as 24-hour.
 */
#include <langinfo.h>
#include <locale.h>

#include <memory>
#include <type_traits>

#include "payment/time_helpers.h"

namespace lanling {

bool SystemUses24HourClock() {
  struct LocaleDeleter {
    void operator()(locale_t loc) const { freelocale(loc); }
  };
  const std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter> loc(
      newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr)));
  if (!loc) return true;  // the C locale's clock
  const char* format = nl_langinfo_l(T_FMT, loc.get());
  return format == nullptr || TimeFormatUses24Hour(format);
}

}  // namespace lanling
