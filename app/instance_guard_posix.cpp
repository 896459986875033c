#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <thread>

#include "app/instance_guard.h"

namespace lanling {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on the port, or -1 with errno telling why not.
int ListeningSocket(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A restarted program must be able to take the port while the old connections linger. Two
  // sockets may then both bind; only one of them may listen, so listen() decides.
  const int yes = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  const sockaddr_in address = Loopback(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

bool AnotherInstanceListens(int port, std::chrono::milliseconds timeout) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const sockaddr_in address = Loopback(port);
  bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) == 1) {
      int error = 0;
      socklen_t length = sizeof(error);
      connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  close(fd);
  return connected;
}

InstanceListener::~InstanceListener() {
  if (fd_ >= 0) close(static_cast<int>(fd_));
}

bool InstanceListener::Listen(int port) {
  if (fd_ >= 0) return true;
  // Of two programs that listen at one moment, both can be refused: the system marks a socket as
  // listening before it looks for others that listen, so each may see the other's mark. Then
  // nobody accepts on the port, and another try after a pause of each one's own settles it.
  constexpr int kAttempts = 8;
  std::minstd_rand pause(static_cast<unsigned>(getpid()));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = ListeningSocket(port);
    if (fd >= 0) {
      fd_ = fd;
      return true;
    }
    if (errno != EADDRINUSE || AnotherInstanceListens(port, std::chrono::milliseconds(500))) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + pause() % 20));
  }
  return false;
}

}  // namespace lanling
