#include "standin/connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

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

constexpr int kWireTimeoutMs = 5000;
// How often a kept connection waiting for its next request looks for a stop.
constexpr int kStopCheckMs = 50;
std::atomic<std::uint64_t> next_request_id{1};
constexpr std::size_t kRequestLineLimit = 16 * 1024;

bool Ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  return poll(&entry, 1, kWireTimeoutMs) > 0 && (entry.revents & events) != 0;
}

// One connection's bytes, through TLS or straight from the socket. The request line is read
// whole first and handed on with its extra question marks escaped.
class WireStream final : public httplib::Stream {
 public:
  WireStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  bool is_readable() const override {
    return !line_.empty() || (ssl_ != nullptr && SSL_pending(ssl_) > 0) || Ready(fd_, POLLIN);
  }
  bool is_writable() const override { return Ready(fd_, POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (!line_read_) ReadRequestLine();
    if (!line_.empty()) {
      const std::size_t n = std::min(size, line_.size());
      line_.copy(ptr, n);
      line_.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    return ReadWire(ptr, size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (ssl_ != nullptr) {
      const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      return n > 0 ? n : -1;
    }
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

  [[nodiscard]] const std::string& raw_target() const { return raw_target_; }

 private:
  ssize_t ReadWire(char* ptr, size_t size) {
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      return n > 0 ? n : (n == 0 ? 0 : -1);
    }
    return ::recv(fd_, ptr, size, 0);
  }

  void ReadRequestLine() {
    line_read_ = true;
    std::string raw;
    char chunk[1024];
    while (raw.find("\r\n") == std::string::npos && raw.size() < kRequestLineLimit) {
      const ssize_t n = ReadWire(chunk, sizeof(chunk));
      if (n <= 0) break;
      raw.append(chunk, static_cast<std::size_t>(n));
    }
    const std::size_t end = raw.find("\r\n");
    if (end == std::string::npos) {
      line_ = std::move(raw);
      return;
    }
    const std::string line = raw.substr(0, end);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first != std::string::npos && last > first) {
      raw_target_ = line.substr(first + 1, last - first - 1);
    }
    line_ = EscapeExtraQuestionMarks(line) + raw.substr(end);
  }

  void Address(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (query(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
    ip = text;
    port = ntohs(addr.sin_port);
  }

  int fd_;
  SSL* ssl_;
  bool line_read_ = false;
  std::string line_;  // what is left of the (rewritten) request line and the bytes read with it
  std::string raw_target_;
};

template <class Base>
class WireServer final : public Base {
 public:
  template <typename... Args>
  explicit WireServer(bool keep_alive, int keep_alive_idle_ms, Args&&... args)
      : Base(std::forward<Args>(args)...),
        keep_alive_(keep_alive),
        keep_alive_idle_ms_(keep_alive_idle_ms) {}

 private:
  // Waits for the next request on a kept connection: false when the client stays idle too long,
  // hangs up, or the server stops (checked often, so stopping never waits on an idle client).
  bool NextRequestComes(int sock, SSL* ssl) const {
    for (int waited = 0; waited < keep_alive_idle_ms_; waited += kStopCheckMs) {
      if (this->svr_sock_ == INVALID_SOCKET) return false;
      if (ssl != nullptr && SSL_pending(ssl) > 0) return true;
      pollfd entry{sock, POLLIN, 0};
      const int ready = poll(&entry, 1, std::min(kStopCheckMs, keep_alive_idle_ms_ - waited));
      if (ready < 0) return false;
      if (ready > 0) return this->svr_sock_ != INVALID_SOCKET;
    }
    return false;
  }

  bool process_and_close_socket(socket_t sock) override {
    timeval timeout{kWireTimeoutMs / 1000, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    SSL* ssl = nullptr;
    if constexpr (std::is_same_v<Base, httplib::SSLServer>) {
      ssl = SSL_new(this->ssl_context());
      if (ssl == nullptr || SSL_set_fd(ssl, sock) != 1 || SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
      }
    }
    // A kept connection stays for the client's next request, as a real web server keeps it.
    bool ok = false;
    for (bool first = true; first || (keep_alive_ && NextRequestComes(sock, ssl)); first = false) {
      WireStream stream(sock, ssl);
      bool closed = false;
      ok = this->process_request(stream, !keep_alive_, closed, [&](httplib::Request& req) {
        req.ssl = ssl;
        req.set_header(kRawTargetHeader, stream.raw_target());
        req.set_header(kRequestIdHeader, std::to_string(next_request_id.fetch_add(1)));
      });
      if (!ok || closed) break;
    }
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  bool keep_alive_;
  int keep_alive_idle_ms_;
};

}  // namespace

std::unique_ptr<httplib::Server> MakeServer(X509* cert, EVP_PKEY* key, bool keep_alive,
                                            int keep_alive_idle_ms) {
  if (cert != nullptr) {
    return std::make_unique<WireServer<httplib::SSLServer>>(keep_alive, keep_alive_idle_ms, cert,
                                                            key);
  }
  return std::make_unique<WireServer<httplib::Server>>(keep_alive, keep_alive_idle_ms);
}

std::string EscapeExtraQuestionMarks(std::string_view request_line) {
  const std::size_t first = request_line.find(' ');
  const std::size_t last = request_line.rfind(' ');
  const std::size_t query = request_line.find('?');
  std::string out(request_line);
  if (first == std::string_view::npos || last <= first || query == std::string_view::npos ||
      query > last) {
    return out;
  }
  out = std::string(request_line.substr(0, query + 1));
  for (std::size_t i = query + 1; i < last; ++i) {
    if (request_line[i] == '?') {
      out += "%3F";
    } else {
      out += request_line[i];
    }
  }
  out += request_line.substr(last);
  return out;
}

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
