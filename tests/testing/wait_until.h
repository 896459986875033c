// How tests wait for what another thread or process does: by polling a condition, never by a
// fixed sleep, with patience enough for a loaded two-core machine under a sanitizer.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lanling::testing {

// Polls `done` every `interval` until it holds or `patience` passes; the result is the last
// answer.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds patience = std::chrono::seconds(30),
                      std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace lanling::testing
