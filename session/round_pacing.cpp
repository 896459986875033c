/*
 * Gives the pause only what is left of the spacing, and skips the pause for a round that already
 * took the whole spacing.
 */
#include "session/round_pacing.h"

namespace lanling {

bool PaceRound(const PauseFunction& pause, std::stop_token stop,
               std::chrono::steady_clock::time_point round_start,
               std::chrono::milliseconds spacing) {
  if (stop.stop_requested()) return false;
  const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - round_start);
  if (taken >= spacing) return true;
  // For example, with a spacing of 1000 ms and a round that took 300 ms, the pause waits 700 ms.
  return pause(stop, spacing - taken);
}

}  // namespace lanling
