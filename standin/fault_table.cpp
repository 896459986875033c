// Faults aimed at endpoints, taken in order, and the offline switch.
#include <algorithm>

#include "standin/connection.h"
#include "standin/service_state.h"

namespace lanling::standin {
namespace {

// The position of each name is its Endpoint value: EndpointName indexes this array with the enum
// and EndpointFromName casts the index back, so this order must match the enum's.
constexpr std::array<const char*, kEndpointCount> kEndpointNames{
    "home_page",    "jslogin",    "qr_image",     "login_poll",    "ticket",
    "init",         "synccheck",  "sync",         "message_image", "logout",
    "speech_token", "text2audio", "version_page", "download",      "ip_page",
    "probe_page",   "app_heart",  "app_push",     "webhook"};

// Same rule as the endpoint names: FaultKindFromName casts the position into FaultKind, so the
// order must match that enum.
constexpr std::array<const char*, 9> kFaultNames{"close",     "reset", "500",  "garbage", "empty",
                                                 "oversized", "slow",  "body", "refused"};

}  // namespace

const char* EndpointName(Endpoint endpoint) {
  return kEndpointNames[static_cast<std::size_t>(endpoint)];
}

std::optional<Endpoint> EndpointFromName(std::string_view name) {
  for (std::size_t i = 0; i < kEndpointNames.size(); ++i) {
    if (name == kEndpointNames[i]) return static_cast<Endpoint>(i);
  }
  return std::nullopt;
}

std::optional<FaultKind> FaultKindFromName(std::string_view name) {
  for (std::size_t i = 0; i < kFaultNames.size(); ++i) {
    if (name == kFaultNames[i]) return static_cast<FaultKind>(i);
  }
  return std::nullopt;
}

// Returns true when the fault has fully decided the reply, and false when the normal handler
// should still run. `hold` is set only for a slow fault, and the caller then delays the reply by
// that amount.
bool Standin::Impl::ApplyFault(Endpoint endpoint, const Req& req, Res& res,
                               std::chrono::milliseconds& hold, const Handler& take) {
  Fault fault;
  {
    std::unique_lock lock(mu);
    // Offline beats any queued fault and uses none of them. The lock is released before the
    // connection is looked up and shut.
    if (offline) {
      lock.unlock();
      KillConnection(SocketOf(req), false);
      res.status = 503;
      return true;
    }
    auto& queue = faults[static_cast<std::size_t>(endpoint)];
    if (queue.empty()) return false;
    // The copy is taken before the count drops. For example, a fault queued with count 2 applies
    // to this request, stays queued with count 1, then applies once more and is popped.
    fault = queue.front();
    if (--queue.front().count <= 0) queue.pop_front();
  }
  switch (fault.kind) {
    case FaultKind::kClose:
      KillConnection(SocketOf(req), false);
      res.status = 503;
      return true;
    case FaultKind::kReset: {
      // The real handler runs first, so the request's side effects happen even though its reply is
      // thrown away.
      if (take) {
        Res taken;
        take(req, taken);
      }
      const int fd = SocketOf(req);
      // Announces 4096 bytes but sends only 512, then resets the socket. The client sees a
      // truncated body ended by RST, and returning false stops the library from writing more.
      res.set_content_provider(4096, "text/plain", [fd](size_t, size_t, httplib::DataSink& sink) {
        const std::string part(512, 'x');
        sink.write(part.data(), part.size());
        KillConnection(fd, true);
        return false;
      });
      return true;
    }
    case FaultKind::kStatus500:
      res.status = 500;
      res.set_content("Internal Server Error", "text/plain");
      return true;
    case FaultKind::kGarbage:
      res.set_content(std::string("\x00\xff\xfe<<garbage>>\x01\x02 }{ \"\x7f", 22),
                      "application/octet-stream");
      return true;
    case FaultKind::kEmptyBody:
      res.set_content("", "text/plain");
      return true;
    case FaultKind::kOversized: {
      const std::size_t total = fault.oversized_bytes;
      res.set_content_provider(total, "text/plain",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // Stopping ends the stream so server shutdown is not held up by a
                                 // large body. Each call writes at most 64 KiB of 'x', and the
                                 // library keeps asking until the announced total has been sent.
                                 if (Stopping()) return false;
                                 const std::string chunk(std::min<size_t>(length, 64 * 1024), 'x');
                                 (void)offset;
                                 return sink.write(chunk.data(), chunk.size());
                               });
      return true;
    }
    case FaultKind::kSlow:
      // The request is served when it comes, as a real host does; only its reply is late, so a
      // client that gives up has still had its request taken (a ticket spent, a session opened).
      hold = fault.delay;
      return false;
    case FaultKind::kBody:
      res.set_content(fault.body, "text/plain");
      return true;
    // Refusals go to FailNext's role closing and are never placed in a queue.
    case FaultKind::kRefused:  // never queued
      return false;
  }
  return false;
}

void Standin::Impl::HoldReply(std::chrono::milliseconds hold) {
  std::unique_lock lock(mu);
  // Returns as soon as stopping is set, so a held reply never delays shutdown.
  state_cv.wait_for(lock, hold, [this] { return stopping; });
}

void Standin::FailNext(Endpoint endpoint, Fault fault) {
  if (fault.kind == FaultKind::kRefused) {
    std::set<HostRole> roles;
    {
      std::lock_guard lock(impl_->mu);
      for (const HostRole role : impl_->endpoint_roles[static_cast<std::size_t>(endpoint)]) {
        // Only roles not already refused get closed, so asking twice does not close a role twice.
        // CloseRole runs after the lock is released.
        if (impl_->refused.insert(role).second) roles.insert(role);
      }
    }
    for (const HostRole role : roles) impl_->CloseRole(role);
    return;
  }
  // A fault that would never fire is dropped instead of queued.
  if (fault.count <= 0) return;
  std::lock_guard lock(impl_->mu);
  impl_->faults[static_cast<std::size_t>(endpoint)].push_back(std::move(fault));
}

void Standin::ClearFaults() {
  std::set<HostRole> roles;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& queue : impl_->faults) queue.clear();
    // Swapping empties the refused set under the lock; the roles are reopened outside it, and the
    // result of ReopenRole is ignored.
    roles.swap(impl_->refused);
  }
  for (const HostRole role : roles) (void)impl_->ReopenRole(role);
}

void Standin::SetOffline(bool offline) {
  std::lock_guard lock(impl_->mu);
  impl_->offline = offline;
}

bool Standin::Offline() const {
  std::lock_guard lock(impl_->mu);
  return impl_->offline;
}

}  // namespace lanling::standin
