// A stand-in whose long polls answer quickly, so tests that walk through a login or a sync round
// do not sit out the real services' holds.
#pragma once

#include <chrono>

#include "standin/standin.h"

namespace lanling::testing {

[[nodiscard]] inline standin::Options FastStandinOptions() {
  standin::Options options;
  options.login_poll_hold = std::chrono::milliseconds(200);
  options.sync_check_hold = std::chrono::milliseconds(200);
  return options;
}

}  // namespace lanling::testing
