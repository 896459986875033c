// Pins the machine's time zone (POSIX form, no zone database needed) for the life of the object.
#pragma once

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lanling::testing {

class ScopedZone final {
 public:
  explicit ScopedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    Set(tz);
  }
  ~ScopedZone() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  // The C runtime of Windows reads the same "CST-8" form.
  static void Set(const char* tz) {
#if defined(_WIN32)
    _putenv_s("TZ", tz != nullptr ? tz : "");
    _tzset();
#else
    if (tz != nullptr) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }

  std::optional<std::string> old_;
};

}  // namespace lanling::testing
