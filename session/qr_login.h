// The login code on screen: fetching and showing a new one, the 59-step countdown that replaces
// it, and the double-click on the QR picture that replaces it at once.
#pragma once

#include <stop_token>

#include "session/login_pacing.h"
#include "session/session_context.h"

namespace lanling {

// Fetches and shows a new code, then restarts the login-poll and network-watch workers. Runs on
// the interface thread (empty `stop`) or on a countdown worker; a stop ends it without further
// changes. When no picture comes, the loading picture stays and no login poll is started: the
// next countdown refresh tries again.
void RefreshLoginQr(SessionContext& context, std::stop_token stop = {},
                    const LoginPacing& pacing = {});

// Counts the code down, then refreshes it and hands over to a new countdown worker.
void QrCountdownWorker(SessionContext& context, std::stop_token stop,
                       const LoginPacing& pacing = {});

// Starts a countdown worker in its slot; false when the caller is a worker being stopped.
bool StartQrCountdown(SessionContext& context, const LoginPacing& pacing = {});

// Starts a countdown worker that first fetches a new code, for a code the login host no longer
// knows; false when the caller is a worker being stopped.
bool StartQrRefresh(SessionContext& context, const LoginPacing& pacing = {});

// The QR picture's double-click: restart the countdown and fetch a new code at once.
void HandleQrDoubleClick(SessionContext& context, const LoginPacing& pacing = {});

// Registers HandleQrDoubleClick as the QR picture's double-click handler. `context` must outlive
// the registration.
void RegisterQrDoubleClick(SessionContext& context, const LoginPacing& pacing = {});

}  // namespace lanling
