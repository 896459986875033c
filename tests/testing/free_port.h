// A loopback port nobody listens on, for a test's own single-instance guard or server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace lanling::testing {

namespace free_port_detail {

inline sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline bool Bindable(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = Loopback(port);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound;
}

inline int LowestEphemeralPort() {
  int low = 0;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  return range >> low ? low : 32768;
}

}  // namespace free_port_detail

// Taken below the range the system hands out for bind(0) and for outgoing connections: a port
// from that range may become some other test's client port before the caller binds it, and the
// program's own guard port sits below it too.
inline int FreeLoopbackPort() {
  constexpr int kSpan = 12000;
  const int end = free_port_detail::LowestEphemeralPort();
  if (end - kSpan < 1024) return 0;
  thread_local std::minstd_rand pick(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = end - kSpan + static_cast<int>(pick() % kSpan);
    if (free_port_detail::Bindable(port)) return port;
  }
  return 0;
}

// A free port kept from every other test until this ends: a socket bound to it, not listening,
// under SO_REUSEADDR. The program's own listener, which binds the same way, can still take it;
// FreeLoopbackPort elsewhere cannot pick it meanwhile.
class ReservedLoopbackPort final {
 public:
  ReservedLoopbackPort() {
    for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
      const int port = FreeLoopbackPort();
      if (port == 0) continue;
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      const int yes = 1;
      (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      sockaddr_in address = free_port_detail::Loopback(port);
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        fd_ = fd;
        port_ = port;
      } else {
        close(fd);
      }
    }
  }
  ~ReservedLoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  ReservedLoopbackPort(const ReservedLoopbackPort&) = delete;
  ReservedLoopbackPort& operator=(const ReservedLoopbackPort&) = delete;

  // 0 when no port could be kept.
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace lanling::testing
