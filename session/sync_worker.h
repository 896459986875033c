// Body of the sync worker: the long-poll loop that runs while the session is online.
#pragma once

#include <stop_token>

#include "session/session_context.h"

namespace lanling {

// Checks for news, fetches it, hands every message to the payment handling and goes on until the
// server ends the session (then the drop handling runs) or the worker is stopped.
void SyncWorker(SessionContext& context, std::stop_token stop);

}  // namespace lanling
