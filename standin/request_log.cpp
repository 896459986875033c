// Every request any service host receives, in arrival order, for tests and the control page.
#include <algorithm>

#include "standin/connection.h"
#include "standin/request_text.h"
#include "standin/service_state.h"

namespace lanling::standin {

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

std::string RecordedRequest::Param(std::string_view name) const {
  return RawParam(query, name).value_or("");
}

std::string RecordedRequest::DecodedParam(std::string_view name) const {
  return standin::DecodedParam(query, name).value_or("");
}

bool RecordedRequest::HasParam(std::string_view name) const {
  return RawParam(query, name).has_value();
}

std::function<bool(const RecordedRequest&)> PathIs(std::string path, std::optional<HostRole> role) {
  return [path = std::move(path), role](const RecordedRequest& r) {
    return r.path == path && (!role || r.role == *role);
  };
}

void Standin::Impl::Record(HostRole role, const Req& req, std::uint64_t id, int refused_status) {
  LogEntry entry;
  entry.id = id;
  RecordedRequest& r = entry.request;
  r.role = role;
  r.method = req.method;
  const std::string target = RawTarget(req);
  r.path = target.substr(0, target.find('?'));
  r.query = RawQuery(req);
  r.refused_status = refused_status;
  for (const auto& [key, value] : req.headers) {
    // The server library files the peer's address among the headers, and the serving path its
    // notes; nothing sent those.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
        key == "LOCAL_PORT" || key == kRawTargetHeader || key == kRequestIdHeader) {
      continue;
    }
    r.headers.emplace_back(key, value);
  }
  r.body = req.body;
  {
    std::lock_guard lock(mu);
    log.push_back(std::move(entry));
    ++logged_total;
    if (log.size() > options.ring_size) log.pop_front();
  }
  log_cv.notify_all();
}

bool Standin::Impl::Logged(std::uint64_t id) const {
  // The request was logged moments ago, if at all: look from the newest end.
  return std::any_of(log.rbegin(), log.rend(), [id](const auto& e) { return e.id == id; });
}

std::vector<RecordedRequest> Standin::Requests() const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> requests;
  requests.reserve(impl_->log.size());
  for (const auto& entry : impl_->log) requests.push_back(entry.request);
  return requests;
}

void Standin::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

std::optional<RecordedRequest> Standin::WaitForRequest(
    const std::function<bool(const RecordedRequest&)>& matches, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  const auto deadline = Clock::now() + timeout;
  // Counted over every request ever logged, so that the ring dropping its oldest entries does
  // not shift what was already checked.
  std::uint64_t checked = impl_->logged_total - impl_->log.size();
  while (true) {
    const std::uint64_t first = impl_->logged_total - impl_->log.size();
    for (checked = std::max(checked, first); checked < impl_->logged_total; ++checked) {
      const RecordedRequest& r = impl_->log[static_cast<std::size_t>(checked - first)].request;
      if (matches(r)) return r;
    }
    if (impl_->stopping) return std::nullopt;
    const std::uint64_t seen = impl_->logged_total;
    if (!impl_->log_cv.wait_until(lock, deadline,
                                  [&] { return impl_->stopping || impl_->logged_total != seen; })) {
      return std::nullopt;
    }
  }
}

}  // namespace lanling::standin
