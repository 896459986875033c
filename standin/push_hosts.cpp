// The two push hosts: the sync check long poll.
#include "standin/service_state.h"

namespace lanling::standin {

std::string Standin::Impl::SyncCheckReply(const char* retcode, const char* selector) {
  return std::string("window.synccheck={retcode:\"") + retcode + "\",selector:\"" + selector +
         "\"}";
}

void Standin::Impl::SyncCheck(const Req&, Res& res) {
  std::unique_lock lock(mu);
  state_cv.wait_for(lock, options.sync_check_hold,
                    [this] { return stopping || dropped || !pending.empty(); });
  if (dropped) {
    res.set_content(SyncCheckReply("1101", "0"), "application/javascript");
  } else if (!pending.empty()) {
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
