#include <winsock2.h>
#include <ws2tcpip.h>

#include "app/instance_guard.h"

namespace lanling {
namespace {

bool WinsockReady() {
  // Winsock is started once, on the first call, under the guarantee of a function-local static; a
  // failed start is remembered, and every later call returns false.
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

bool AnotherInstanceListens(int port, std::chrono::milliseconds timeout) {
  if (!WinsockReady()) return false;
  const SOCKET fd = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  // Non-blocking, connect comes back at once with WSAEWOULDBLOCK, so the wait below is bounded by
  // `timeout`.
  ioctlsocket(fd, FIONBIO, &non_blocking);
  const sockaddr_in address = Loopback(port);
  bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  // Any other immediate error, such as a refusal, leaves `connected` false.
  if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
    WSAPOLLFD waiting{fd, POLLOUT, 0};
    // A refused connection can be reported as POLLERR or POLLHUP without POLLOUT; only writability
    // goes on to the SO_ERROR check.
    if (WSAPoll(&waiting, 1, static_cast<INT>(timeout.count())) == 1 &&
        (waiting.revents & POLLOUT) != 0) {
      int error = 0;
      int length = sizeof(error);
      connected =
          getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
          error == 0;
    }
  }
  closesocket(fd);
  return connected;
}

InstanceListener::~InstanceListener() {
  if (fd_ != -1) closesocket(static_cast<SOCKET>(fd_));
}

bool InstanceListener::Listen(int port) {
  // -1 marks no socket held, so a second call after a success keeps the first socket.
  if (fd_ != -1) return true;
  if (!WinsockReady()) return false;
  const SOCKET fd = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return false;
  // Windows lets a second socket bind a port under SO_REUSEADDR and steal it; the exclusive
  // bind refuses anyone else while we hold it.
  const BOOL yes = TRUE;
  (void)setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                   sizeof(yes));
  const sockaddr_in address = Loopback(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    // With the port taken, fd_ stays -1, and a later call may try again.
    closesocket(fd);
    return false;
  }
  // The SOCKET is kept in an intptr_t-wide field; the destructor casts it back to close it.
  fd_ = static_cast<std::intptr_t>(fd);
  return true;
}

}  // namespace lanling
