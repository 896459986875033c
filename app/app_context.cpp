/*
 * RunState's getters each return a copy taken under the one mutex, and its setters replace their
 * fields under it, so the interface thread and workers never see half of a pair. The feedback
 * attachment is stored with the open that chose it. PacingFromEnvironment lets one environment
 * variable move the single-instance port.
 */
#include "app/app_context.h"

#include <cstdlib>
#include <utility>

namespace lanling {

VersionInfo RunState::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void RunState::set_version(VersionInfo info) {
  std::lock_guard lock(mutex_);
  version_ = std::move(info);
}

OnlineTime RunState::online_time() const {
  std::lock_guard lock(mutex_);
  return online_time_;
}

void RunState::set_online_time(OnlineTime time) {
  std::lock_guard lock(mutex_);
  online_time_ = time;
}

std::pair<std::string, std::string> RunState::feedback_ip() const {
  std::lock_guard lock(mutex_);
  return {feedback_ip_, feedback_place_};
}

void RunState::set_feedback_ip(std::string ip, std::string place) {
  std::lock_guard lock(mutex_);
  feedback_ip_ = std::move(ip);
  feedback_place_ = std::move(place);
}

std::filesystem::path RunState::feedback_attachment(std::uint64_t open) const {
  std::lock_guard lock(mutex_);
  // Another open's choice reads as none: a file set by open 3 and asked for by open 4 gives an
  // empty path.
  return open == attachment_open_ ? attachment_ : std::filesystem::path();
}

void RunState::set_feedback_attachment(std::uint64_t open, std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  attachment_open_ = open;
  attachment_ = std::move(file);
}

void RunState::clear_feedback_attachment(std::uint64_t open) {
  std::lock_guard lock(mutex_);
  if (open == attachment_open_) attachment_.clear();
}

AppPacing PacingFromEnvironment() {
  AppPacing pacing;
  if (const char* port = std::getenv("LANLING_INSTANCE_PORT")) {
    const int value = std::atoi(port);
    // atoi gives 0 for text that is no number, so that, like 0 or 70000, keeps the default 19730.
    if (value > 0 && value < 65536) pacing.instance_port = value;
  }
  return pacing;
}

}  // namespace lanling
