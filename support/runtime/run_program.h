// Starting another program and waiting for it, with a time limit: for helpers such as the local
// speech synthesiser, whose output goes to a file the caller names.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

namespace lanling {

enum class RunResult {
  kSucceeded,   // ended by itself with status 0
  kFailed,      // ended by itself with another status, or by a signal
  kNotStarted,  // no such program, or no process to be had
  kTimedOut,    // still running at the limit: ended by force
  kStopped,     // the caller's stop came first: ended by force
};

// Runs `argv` (the program in argv[0] looked up on the search path) without a shell, its
// standard streams on the null device, and waits up to `limit` for it to end.
[[nodiscard]] RunResult RunProgram(const std::vector<std::string>& argv,
                                   std::chrono::milliseconds limit, std::stop_token stop = {});

}  // namespace lanling
