// Body of the sync worker: the long-poll loop that runs while the session is online.
#pragma once

#include <chrono>
#include <stop_token>

#include "session/round_pacing.h"
#include "session/session_context.h"
#include "support/runtime/stop_wait.h"

namespace lanling {

// How fast the sync loop goes when its rounds get nowhere. The defaults are the program's.
struct SyncPacing {
  // A round that made no progress (no retcode, a retcode other than 0, or news whose sync did
  // not advance the key) is followed by a pause, so that the next round starts at least this
  // long after it began. The pause doubles up to the cap and falls back after progress.
  std::chrono::milliseconds first_pause{1000};
  std::chrono::milliseconds pause_cap{4000};
  PauseFunction pause = WaitFor;
};

// Checks for news, fetches it, hands every message to the payment handling and goes on until the
// server ends the session (then the drop handling runs) or the worker is stopped.
void SyncWorker(SessionContext& context, std::stop_token stop, const SyncPacing& pacing = {});

}  // namespace lanling
