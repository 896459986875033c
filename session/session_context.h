// Everything the session's window-facing procedures and workers work with. One context lives as
// long as the program; tests build their own around a stand-in.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "payment/notice_parser.h"
#include "session/web_session.h"
#include "support/runtime/worker_slot.h"
#include "ui/window_model.h"

namespace lanling {

// The process-wide login data kept beside the session: the uuid of the code on screen, the
// cookie copy the login poll sends and merges into, the avatar of the scanning account, and when
// the login host last called a code expired (it outlives the poll worker that heard it).
class LoginData final {
 public:
  [[nodiscard]] std::string uuid() const;
  void set_uuid(std::string uuid);
  [[nodiscard]] std::string cookies() const;
  void set_cookies(std::string cookies);
  [[nodiscard]] std::string avatar() const;
  void set_avatar(std::string avatar);
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> last_expiry() const;
  void set_last_expiry(std::chrono::steady_clock::time_point at);

 private:
  mutable std::mutex mutex_;
  std::string uuid_;
  std::string cookies_;
  std::string avatar_;
  std::optional<std::chrono::steady_clock::time_point> last_expiry_;
};

struct SessionContext {
  WindowLayer& ui;
  WebSession& session;
  LoginData& login;
  WorkerSlots& workers;
  // What a payment notice sets off (list, voice, record file); see HandlePaymentMessage.
  PaymentActions& payments;
  // Body of the network-watch worker that every refresh restarts; empty while there is none.
  std::function<void(std::stop_token)> network_watch;
};

}  // namespace lanling
