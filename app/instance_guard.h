// The single-instance guard: a running program listens on a local TCP port, and a new one that
// can connect to it knows it is not alone.
#pragma once

#include <chrono>

namespace lanling {

// True when something accepts a connection on 127.0.0.1:`port` within `timeout`. Any failure
// (nothing listening, port blocked) counts as no other instance.
[[nodiscard]] bool AnotherInstanceListens(
    int port, std::chrono::milliseconds timeout = std::chrono::seconds(2));

// The listener of this instance. Connections that arrive are left alone: they only make a later
// probe succeed. The socket is not inherited by programs we start, so a restart launcher never
// keeps the port in our name.
class InstanceListener final {
 public:
  InstanceListener() = default;
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // False when the port could not be taken (then later instances will not find this one).
  bool Listen(int port);
  [[nodiscard]] bool listening() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace lanling
