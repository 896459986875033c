// The two push hosts: the sync check long poll.
#include <algorithm>
#include <charconv>

#include "standin/request_text.h"
#include "standin/service_state.h"

namespace lanling::standin {

std::string Standin::Impl::SyncCheckReply(const char* retcode, const char* selector) {
  return std::string("window.synccheck={retcode:\"") + retcode + "\",selector:\"" + selector +
         "\"}";
}

namespace {

// The key-1 value of a "1_701|2_706" key text; nullopt when there is none.
std::optional<long long> KeyOneValue(std::string_view key_text) {
  if (!key_text.starts_with("1_")) return std::nullopt;
  long long value = 0;
  const char* begin = key_text.data() + 2;
  const auto [end, error] = std::from_chars(begin, key_text.data() + key_text.size(), value);
  if (error != std::errc() || end == begin) return std::nullopt;
  return value;
}

}  // namespace

bool Standin::Impl::Unacknowledged(std::optional<long long> cursor) const {
  return cursor && std::any_of(unacknowledged.begin(), unacknowledged.end(),
                               [&](const auto& entry) { return entry.first > *cursor; });
}

void Standin::Impl::SyncCheck(const Req& req, Res& res) {
  const std::optional<long long> cursor =
      KeyOneValue(PercentDecode(RawParam(RawQuery(req), "synckey").value_or("")));
  std::unique_lock lock(mu);
  state_cv.wait_for(lock, options.sync_check_hold, [&] {
    return stopping || dropped || !pending.empty() || Unacknowledged(cursor);
  });
  if (dropped) {
    res.set_content(SyncCheckReply("1101", "0"), "application/javascript");
  } else if (!pending.empty() || Unacknowledged(cursor)) {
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
