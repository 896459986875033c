// Readers of the login host's replies (the new code's and the login poll's) and the sync
// check's. They take whatever text came back, garbage included, and never touch the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session/web_session.h"

namespace lanling {

// Signed out on the phone or elsewhere (1100), taken over (1101), no longer valid (1102): each
// ends the session on the server, whichever of the sync replies reports it.
[[nodiscard]] bool EndsSession(long long code);
// The leading integer of a reply value; empty or non-numeric text (and overflow) counts as 0.
[[nodiscard]] long long IntegerValue(std::string_view text);

// The number after "window.QRLogin.code =" in the reply that hands out a new code; 200 means
// the code was given. 0 when there is none.
[[nodiscard]] int JsLoginCode(std::string_view text);

// What a login-poll reply says. `code` is one of the kLogin* codes; the avatar is filled in only
// for kLoginScanned, the address and its host only for kLoginConfirmed.
struct LoginPollReply {
  int code = kLoginUnknown;
  std::string avatar;
  std::string redirect_uri;
  std::string web_host;
};
[[nodiscard]] LoginPollReply ReadLoginPollReply(std::string_view text);

// What a sync-check reply says. `new_messages` is 0 or 1 from the selector; nullopt when the
// session ended or the selector says neither (the caller then keeps what it had).
struct SyncCheckReply {
  SyncCheckResult result;
  std::optional<int> new_messages;
};
[[nodiscard]] SyncCheckReply ReadSyncCheckReply(std::string_view text);

}  // namespace lanling
