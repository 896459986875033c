// Every request any service host receives, in arrival order, for tests and the control page.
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

bool RecordedRequest::HasParam(std::string_view name) const {
  return RawParam(query, name).has_value();
}

std::function<bool(const RecordedRequest&)> PathIs(std::string path, std::optional<HostRole> role) {
  return [path = std::move(path), role](const RecordedRequest& r) {
    return r.path == path && (!role || r.role == *role);
  };
}

void Standin::Impl::Record(HostRole role, const Req& req) {
  RecordedRequest r;
  r.role = role;
  r.method = req.method;
  const std::size_t q = req.target.find('?');
  r.path = req.target.substr(0, q);
  r.query = RawQuery(req);
  for (const auto& [key, value] : req.headers) {
    // The server library files the peer's address among the headers; nothing sent those.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
        key == "LOCAL_PORT") {
      continue;
    }
    r.headers.emplace_back(key, value);
  }
  r.body = req.body;
  {
    std::lock_guard lock(mu);
    log.push_back(std::move(r));
  }
  log_cv.notify_all();
}

std::vector<RecordedRequest> Standin::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

void Standin::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

std::optional<RecordedRequest> Standin::WaitForRequest(
    const std::function<bool(const RecordedRequest&)>& matches, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  const auto deadline = Clock::now() + timeout;
  std::size_t checked = 0;
  while (true) {
    for (; checked < impl_->log.size(); ++checked) {
      if (matches(impl_->log[checked])) return impl_->log[checked];
    }
    if (impl_->stopping) return std::nullopt;
    const std::size_t seen = impl_->log.size();
    if (!impl_->log_cv.wait_until(lock, deadline,
                                  [&] { return impl_->stopping || impl_->log.size() != seen; })) {
      return std::nullopt;
    }
    // A clear in between starts the scan over.
    if (impl_->log.size() < checked) checked = 0;
  }
}

}  // namespace lanling::standin
