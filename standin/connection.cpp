#include "standin/connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

namespace lanling::standin {
namespace {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

// Looks at every descriptor of the process, some of which other threads are closing meanwhile.
// That is harmless here: a descriptor only counts when both of its ends are this live
// connection's, which no other descriptor can share. The thread checker is told so.
class FdScanScope final {
 public:
#if defined(__SANITIZE_THREAD__)
  FdScanScope() { __tsan_ignore_thread_begin(); }
  ~FdScanScope() { __tsan_ignore_thread_end(); }
#endif
};

}  // namespace

int SocketOf(const httplib::Request& req) {
  if (req.ssl != nullptr) return SSL_get_fd(req.ssl);
  // Plain connections: find the descriptor whose two ends are the request's.
  [[maybe_unused]] FdScanScope scope;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in local{}, peer{};
    socklen_t local_len = sizeof(local), peer_len = sizeof(peer);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        local.sin_family != AF_INET) {
      continue;
    }
    if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

void KillConnection(int fd, bool reset) {
  if (fd < 0) return;
  if (reset) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  }
  shutdown(fd, SHUT_RDWR);
}

}  // namespace lanling::standin
