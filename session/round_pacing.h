// Pauses of the session's polling workers (login poll, sync loop). The remote hosts normally set
// the pace by holding each request; these pauses are what keeps a host that answers at once, or a
// dead network, from turning a loop into a spin.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <stop_token>

namespace lanling {

// Waits `duration` unless a stop comes first; true when the whole time passed. The program uses
// WaitFor; tests put a recorder in its place.
using PauseFunction = std::function<bool(std::stop_token, std::chrono::milliseconds)>;

// Pauses so that the next round starts no sooner than `spacing` after `round_start`; a round that
// already took that long goes on at once. False when a stop ended the pause.
bool PaceRound(const PauseFunction& pause, std::stop_token stop,
               std::chrono::steady_clock::time_point round_start,
               std::chrono::milliseconds spacing);

// A pause that doubles after each round that got nowhere, up to a cap, and falls back to its
// first length after a round that made progress.
class Backoff final {
 public:
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds cap)
      : first_(first), cap_(cap), next_(first) {}

  [[nodiscard]] std::chrono::milliseconds next() const { return next_; }
  void Grow() { next_ = std::min(next_ * 2, cap_); }
  void Reset() { next_ = first_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds cap_;
  std::chrono::milliseconds next_;
};

}  // namespace lanling
