// The login-poll worker: follows the code on screen until the login is confirmed.
#pragma once

#include <stop_token>

#include "session/login_pacing.h"
#include "session/session_context.h"

namespace lanling {

// Polls the login host with the current code; after a confirmed login and a good ticket
// exchange it stops the countdown, switches the window to the logging-in view and starts the
// session-init worker.
void LoginPollWorker(SessionContext& context, std::stop_token stop, const LoginPacing& pacing = {});

}  // namespace lanling
