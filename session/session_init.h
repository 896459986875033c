// The session-init worker: starts the sync loop, shows the account and initialises the session.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "session/login_pacing.h"
#include "session/session_context.h"

namespace lanling {

void SessionInitWorker(SessionContext& context, std::stop_token stop,
                       const LoginPacing& pacing = {});

// The header lines of the init request: the primary web host's block for exactly that host, the
// secondary web host's block for any other.
[[nodiscard]] std::string InitHeaderLines(const SessionHosts& hosts, std::string_view web_host);
// The init request body with the credentials inserted as they are.
[[nodiscard]] std::string InitBody(std::string_view wxuin, std::string_view wxsid,
                                   std::string_view skey, std::string_view device_id);

}  // namespace lanling
