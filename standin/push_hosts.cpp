// The two push hosts: the sync check long poll.
#include <algorithm>

#include "standin/request_text.h"
#include "standin/service_state.h"

namespace lanling::standin {

std::string Standin::Impl::SyncCheckReply(const char* retcode, const char* selector) {
  return std::string("window.synccheck={retcode:\"") + retcode + "\",selector:\"" + selector +
         "\"}";
}

void Standin::Impl::SyncCheck(const Req& req, Res& res) {
  const std::string key_text = DecodedParam(RawQuery(req), "synckey").value_or("");
  std::unique_lock lock(mu);
  int refusal = SessionRefusal(req, kQuerySkey | kQuerySid | kQueryUin | kCookies);
  const auto key = KnownKey(key_text);
  if (refusal == 0 && !key) refusal = 1101;
  if (refusal != 0) {
    res.set_content(SyncCheckReply(std::to_string(refusal).c_str(), "0"), "application/javascript");
    return;
  }
  // Checking with a key acknowledges everything up to it.
  acked = std::max(acked, *key);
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
          [this](auto& q, auto& s) { SyncCheck(q, s); });
  }
}

}  // namespace lanling::standin
