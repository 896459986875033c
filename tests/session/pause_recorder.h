// A stand-in for WaitFor in the session workers' pacing: it records each pause asked for and
// lets the worker go on at once, so tests can check the pacing without waiting for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <vector>

#include "session/round_pacing.h"

namespace lanling::testing {

// Answers false once the worker's stop is requested, as WaitFor does.
class PauseRecorder final {
 public:
  PauseFunction Function() {
    return [this](std::stop_token stop, std::chrono::milliseconds duration) {
      {
        std::lock_guard lock(mutex_);
        pauses_.push_back(duration);
      }
      changed_.notify_all();
      return !stop.stop_requested();
    };
  }
  [[nodiscard]] std::vector<std::chrono::milliseconds> Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  [[nodiscard]] std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return pauses_.size();
  }
  bool WaitForCount(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pauses_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace lanling::testing
