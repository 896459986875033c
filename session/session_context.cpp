/*
 * Each LoginData accessor takes the one mutex for a single read or write, so getters return copies
 * and setters replace a field whole. Two calls in a row are not atomic together.
 */
#include "session/session_context.h"

#include <utility>

namespace lanling {

std::string LoginData::uuid() const {
  std::lock_guard lock(mutex_);
  return uuid_;
}

void LoginData::set_uuid(std::string uuid) {
  std::lock_guard lock(mutex_);
  uuid_ = std::move(uuid);
}

std::string LoginData::cookies() const {
  std::lock_guard lock(mutex_);
  return cookies_;
}

void LoginData::set_cookies(std::string cookies) {
  std::lock_guard lock(mutex_);
  cookies_ = std::move(cookies);
}

std::string LoginData::avatar() const {
  std::lock_guard lock(mutex_);
  return avatar_;
}

void LoginData::set_avatar(std::string avatar) {
  std::lock_guard lock(mutex_);
  avatar_ = std::move(avatar);
}

// This is empty until the first set_last_expiry, and nothing here clears it again.
std::optional<std::chrono::steady_clock::time_point> LoginData::last_expiry() const {
  std::lock_guard lock(mutex_);
  return last_expiry_;
}

void LoginData::set_last_expiry(std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(mutex_);
  last_expiry_ = at;
}

}  // namespace lanling
