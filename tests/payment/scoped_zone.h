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
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace lanling::testing
