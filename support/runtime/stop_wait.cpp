#include "support/runtime/stop_wait.h"

#include <condition_variable>
#include <mutex>

namespace lanling {

bool WaitFor(std::stop_token stop, std::chrono::milliseconds duration) {
  if (stop.stop_requested()) return false;
  // Nothing else ever notifies this variable: only the stop request wakes it before the time.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace lanling
