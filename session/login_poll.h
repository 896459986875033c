// The login-poll worker: follows the code on screen until the login is confirmed.
#pragma once

#include <stop_token>
#include <string_view>

#include "session/login_pacing.h"
#include "session/session_context.h"

namespace lanling {

// The status line when the ticket exchange says the account may not use the web client (UTF-8).
inline constexpr std::string_view kWebLoginRefusedText =
    "此微信号不能登录网页版，请双击二维码换号扫描";

// Polls the login host with the current code; after a confirmed login and a good ticket
// exchange it stops the countdown and starts the session-init worker, which first switches the
// window to the logging-in view. A code the host no longer knows is replaced at once, though
// never sooner than the quick-reply spacing after the last such replacement; an account the
// exchange refuses is told so on the status line, and nothing more happens until a refresh.
void LoginPollWorker(SessionContext& context, std::stop_token stop, const LoginPacing& pacing = {});

}  // namespace lanling
