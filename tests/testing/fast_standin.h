// A stand-in whose long polls answer quickly, so tests that walk through a login or a sync round
// do not sit out the real services' holds.
#pragma once

#include <chrono>

#include "standin/standin.h"
#include "tests/testing/wait_until.h"

namespace lanling::testing {

[[nodiscard]] inline standin::Options FastStandinOptions() {
  standin::Options options;
  options.login_poll_hold = std::chrono::milliseconds(200);
  options.sync_check_hold = std::chrono::milliseconds(200);
  return options;
}

// Waits until every delivered message is fetched and the sync worker has checked again after
// the fetch: the worker handles a reply in full before it checks again, so its messages are
// listed, announced and recorded by then.
[[nodiscard]] inline bool WaitForMessagesHandled(standin::Standin& standin) {
  if (!WaitUntil([&] { return standin.PendingMessages() == 0; })) return false;
  const auto checks = [&] {
    int count = 0;
    for (const standin::RecordedRequest& request : standin.Requests()) {
      count += request.path.ends_with("synccheck");
    }
    return count;
  };
  const int seen = checks();
  return WaitUntil([&] { return checks() > seen; });
}

}  // namespace lanling::testing
