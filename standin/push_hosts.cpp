// The two push hosts: the sync check long poll.
#include <algorithm>

#include "standin/request_text.h"
#include "standin/service_state.h"

namespace lanling::standin {

// Builds the script line the client evaluates: retcode "0" and selector "2" give
// window.synccheck={retcode:"0",selector:"2"}.
std::string Standin::Impl::SyncCheckReply(const char* retcode, const char* selector) {
  return std::string("window.synccheck={retcode:\"") + retcode + "\",selector:\"" + selector +
         "\"}";
}

namespace {

// The secondary web host pairs with the secondary push host; any other role pairs with the primary
// push host.
HostRole PushHostOf(HostRole web) {
  return web == HostRole::kSecondaryWeb ? HostRole::kSecondaryPush : HostRole::kPrimaryPush;
}

}  // namespace

void Standin::Impl::SyncCheck(HostRole role, const Req& req, Res& res) {
  const std::string key_text = DecodedParam(RawQuery(req), "synckey").value_or("");
  std::unique_lock lock(mu);
  const bool checked = ConditionOn(Condition::kCheckedHosts);
  // Another host does not know the session at all, whatever the request carries.
  if (checked && credentials && !dropped && role != session_web &&
      role != PushHostOf(session_web)) {
    res.set_content(SyncCheckReply("1100", "0"), "application/javascript");
    return;
  }
  // With the checked-hosts condition on, right credentials with wrong cookies give 1102 instead of
  // 1101.
  int refusal =
      SessionRefusal(req, kQuerySkey | kQuerySid | kQueryUin | kCookies, checked ? 1102 : 1101);
  const auto key = KnownKey(key_text);
  // Credentials that pass still need a sync key this session handed out; a malformed or unknown
  // key gives 1101.
  if (refusal == 0 && !key) refusal = 1101;
  if (refusal != 0) {
    res.set_content(SyncCheckReply(std::to_string(refusal).c_str(), "0"), "application/javascript");
    return;
  }
  // Checking with a key acknowledges everything up to it.
  acked = std::max(acked, *key);
  // Waits up to sync_check_hold with mu released; the predicate is rechecked on each wake of
  // state_cv, so a message newer than the key, a drop or a stop ends the hold early.
  state_cv.wait_for(lock, options.sync_check_hold,
                    [&] { return stopping || dropped || NewsAfter(*key); });
  if (dropped) {
    res.set_content(SyncCheckReply(std::to_string(drop_code).c_str(), "0"),
                    "application/javascript");
  } else if (NewsAfter(*key)) {
    res.set_content(SyncCheckReply("0", "2"), "application/javascript");
  } else {
    res.set_content(SyncCheckReply("0", "0"), "application/javascript");
  }
}

void Standin::Impl::AddPushHostRoutes() {
  for (HostRole push : {HostRole::kPrimaryPush, HostRole::kSecondaryPush}) {
    Route(push, "GET", std::string(kMmwebwx) + "synccheck", Endpoint::kSyncCheck,
          [this, push](auto& q, auto& s) { SyncCheck(push, q, s); });
  }
}

}  // namespace lanling::standin
