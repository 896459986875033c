/*
 * Runs small system programs through RunProgram and checks the RunResult for a clean exit, a
 * non-zero exit, a missing program, empty argv, the time limit and a pre-stopped token.
 */
#include "support/runtime/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

namespace lanling {
namespace {

using namespace std::chrono_literals;

// test exits 0 only when both sides compare equal, so the first case succeeds only if "a b;c"
// arrives as one argument each time.
TEST(RunProgramTest, TellsHowTheProgramEnded) {
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::chrono::milliseconds limit;
    std::stop_token stop;
    RunResult result;
  } cases[] = {
      // Each argument arrives whole: no shell splits "a b" or acts on ";".
      {"arguments as given", {"test", "a b;c", "=", "a b;c"}, 60s, {}, RunResult::kSucceeded},
      {"non-zero status", {"test", "a", "=", "b"}, 60s, {}, RunResult::kFailed},
      {"no such program", {"lanling-no-such-program"}, 60s, {}, RunResult::kNotStarted},
      {"nothing to run", {}, 60s, {}, RunResult::kNotStarted},
      {"past the limit", {"sleep", "60"}, 100ms, {}, RunResult::kTimedOut},
      {"stopped", {"sleep", "60"}, 60s, stopped.get_token(), RunResult::kStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunProgram(c.argv, c.limit, c.stop), c.result);
  }
}

}  // namespace
}  // namespace lanling
