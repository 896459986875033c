/*
 * A scripted loopback HTTP(S) server, plus helpers for tests that use it. `Run` accepts
 * connections on one thread and starts a thread per socket. Each `Serve` wraps its socket in a
 * `Connection` (TLS when an identity was given) and loops: `ServeOne` reads a request, records it,
 * asks the responder for a reply and writes it. The loop repeats while the reply is self-delimited
 * and the client keeps the connection. All shared state sits under `mutex_`, and `changed_` is
 * notified on each change so that tests can wait for requests and closes. The destructor must
 * first set `stopping_` and wake every poll through the pipe; only then can it join the threads.
 */
#include "tests/testing/loopback_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace lanling::testing {

// The header only forward-declares this, so OpenSSL types stay out of it; the context is freed
// with `SSL_CTX_free`.
struct LoopbackServer::Tls {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{nullptr, &SSL_CTX_free};
};

namespace {

// 1 MiB: a head still unfinished past this is dropped, and body reading stops once the request
// exceeds it.
constexpr std::size_t kMaxRequestBytes = 1 << 20;

std::size_t ContentLength(std::string_view head) {
  std::string lowered(head);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading CRLF makes the match start a header line, so the request or status line never
  // matches; 17 is the length of this needle. A missing or non-numeric value yields 0, meaning no
  // body.
  const std::size_t at = lowered.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoull(lowered.c_str() + at + 17, nullptr, 10));
}

// True when the reply's head gives a Content-Length that its bytes match exactly, so that a
// client can tell where it ends without the connection closing.
bool SelfDelimited(const ScriptedReply& reply) {
  const std::size_t head_end = reply.raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  // Keeps the last header's CRLF so that the "\r\n"-prefixed searches also match the final header.
  std::string head = reply.raw.substr(0, head_end + 2);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (head.find("\r\ncontent-length:") == std::string::npos ||
      head.find("\r\nconnection: close") != std::string::npos || head.starts_with("http/1.0")) {
    return false;
  }
  // For example, "...Content-Length: 2\r\n\r\nok" has 2 bytes after the blank line, so it matches.
  // Filler bytes count as body because they follow `raw` on the wire.
  return ContentLength(head) == reply.raw.size() - head_end - 4 + reply.filler_bytes;
}

}  // namespace

// One accepted socket, plain or TLS, with blocking reads and writes.
class LoopbackServer::Connection final {
 public:
  Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
    // Generous: on a loaded machine a client may take seconds to build its trust store before
    // its TLS handshake starts.
    timeval timeout{30, 0};
    // Without these timeouts a silent client would block `Read` or `Write` forever; with them, the
    // call fails and the connection ends.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (ctx == nullptr) return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    // A failed handshake marks the connection broken: `Serve` then skips it and the destructor
    // sends no close_notify.
    if (SSL_accept(ssl_) != 1) broken_ = true;
  }
  ~Connection() {
    if (ssl_ != nullptr) {
      if (!broken_ && !abrupt_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    // Sends FIN before closing, unless a reset or drop was asked for. After `Reset`, the zero
    // linger makes `close` send a TCP reset instead.
    if (!abrupt_) shutdown(fd_, SHUT_WR);
    close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] bool broken() const { return broken_; }
  // Decrypted bytes already held by OpenSSL do not show up in a `poll` on the socket, so they are
  // checked separately.
  [[nodiscard]] bool HasBufferedBytes() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

  long Read(char* buffer, std::size_t size) {
    if (ssl_ != nullptr) return SSL_read(ssl_, buffer, static_cast<int>(size));
    return recv(fd_, buffer, size, 0);
  }

  bool Write(std::string_view bytes) {
    // Loops over partial writes. MSG_NOSIGNAL keeps plain sockets from raising SIGPIPE; TLS writes
    // rely on the constructor ignoring it.
    while (!bytes.empty()) {
      const long sent = ssl_ != nullptr
                            ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                            : send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Reads one request: the head up to its blank line and a body of its Content-Length.
  std::optional<std::string> ReadRequest() {
    std::string request;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      const long got = Read(buffer, sizeof buffer);
      // The size check comes before the append, so a head that never ends stops growing past the
      // cap.
      if (got <= 0 || request.size() > kMaxRequestBytes) return std::nullopt;
      request.append(buffer, static_cast<std::size_t>(got));
      head_end = request.find("\r\n\r\n");
    }
    // Total = head end + 4 + body length; for example, a blank line at 100 and Content-Length 5
    // gives 109.
    const std::size_t total = head_end + 4 + ContentLength(request.substr(0, head_end + 2));
    while (request.size() < total && request.size() <= kMaxRequestBytes) {
      const long got = Read(buffer, sizeof buffer);
      // A short body (timeout or hang-up) is still returned and recorded as it arrived.
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
  }

  void Reset() {
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    abrupt_ = true;
  }
  void DropWithoutNotify() { abrupt_ = true; }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool broken_ = false;
  bool abrupt_ = false;
};

LoopbackServer::LoopbackServer(std::optional<TlsIdentity> tls, int port) {
  // Process-wide, so TLS writes to a closed peer fail instead of killing the run.
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test run
  if (tls) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!tls_->ctx ||
        SSL_CTX_use_certificate_chain_file(tls_->ctx.get(), tls->cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx.get(), tls->key_file.c_str(), SSL_FILETYPE_PEM) !=
            1) {
      throw std::runtime_error("loopback server: cannot load the TLS identity");
    }
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  // Lets a server come back on the same port while the old connections linger in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose; `getsockname` reads back the port actually bound.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe(wake_pipe_) != 0) {
    throw std::runtime_error("loopback server: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // The default reply is self-delimited, so connections are kept open for further requests.
  responder_ = [](const std::string&) {
    return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
  };
  // Started last, once every member `Run` and `Serve` touch is ready.
  thread_ = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  const char byte = 0;
  // The byte is never read, so the pipe stays readable and wakes every `poll` in `Run` and
  // `WaitForNextRequest`, now and later.
  static_cast<void>(write(wake_pipe_[1], &byte, 1));
  // Joined before the connection threads, so `connection_threads_` no longer grows while being
  // walked below.
  thread_.join();
  {
    // Connections waiting for a kept client's next request wake up to an ended socket.
    const std::lock_guard lock(mutex_);
    // Wakes threads blocked in `recv` or `SSL_read`, which would otherwise wait out their
    // 30-second timeout.
    for (const int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& connection : connection_threads_) connection.join();
  close(listen_fd_);
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
}

void LoopbackServer::SetReply(ScriptedReply reply) {
  // Each request gets a copy of the same reply.
  SetResponder([reply = std::move(reply)](const std::string&) { return reply; });
}

void LoopbackServer::SetResponder(Responder responder) {
  const std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::string LoopbackServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

std::vector<std::string> LoopbackServer::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::Connections() const {
  const std::lock_guard lock(mutex_);
  return connections_;
}

std::string LoopbackServer::LastRequest() const {
  const std::lock_guard lock(mutex_);
  return requests_.empty() ? std::string() : requests_.back();
}

bool LoopbackServer::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool LoopbackServer::WaitForClosedConnections(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closed_connections_ >= count; });
}

// Returns false when the server stops or the socket becomes readable; `ServeOne` then closes
// without answering.
bool LoopbackServer::WaitUnlessStopping(std::chrono::milliseconds delay, int fd) {
  // Clients send nothing after their request, so a readable socket means the client hung up;
  // the wait then ends early and the next client is not kept waiting.
  constexpr auto kStep = std::chrono::milliseconds(20);
  const auto until = std::chrono::steady_clock::now() + delay;
  std::unique_lock lock(mutex_);
  while (std::chrono::steady_clock::now() < until) {
    if (changed_.wait_for(lock, kStep, [this] { return stopping_; })) return false;
    pollfd socket{fd, POLLIN, 0};
    if (poll(&socket, 1, 0) != 0) return false;
  }
  return true;
}

bool LoopbackServer::WaitForNextRequest(Connection& connection, int fd) {
  // Already-decrypted bytes are a request that `poll` would not report.
  if (connection.HasBufferedBytes()) return true;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) return false;
    // Hang-up and error also return true: the following `ReadRequest` then fails and ends the
    // loop.
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

void LoopbackServer::Run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The count, descriptor and thread are registered under one lock, so the destructor sees every
    // started connection.
    const std::lock_guard lock(mutex_);
    ++connections_;
    open_fds_.push_back(fd);
    connection_threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void LoopbackServer::Serve(int fd) {
  {
    Connection connection(fd, tls_ ? tls_->ctx.get() : nullptr);
    if (!connection.broken()) {
      while (ServeOne(connection, fd) && WaitForNextRequest(connection, fd)) {
      }
    }
    // The destructor may shut this socket down until the connection has closed it.
    const std::lock_guard lock(mutex_);
    // Erased while the descriptor is still open (the lock is released before the `Connection`
    // closes it). The destructor's `shutdown` therefore never reaches a number that has been
    // closed and reused.
    std::erase(open_fds_, fd);
  }
  {
    const std::lock_guard lock(mutex_);
    // Counted only after the `Connection` destructor has sent its close_notify and FIN, which is
    // what `WaitForClosedConnections` promises.
    ++closed_connections_;
  }
  changed_.notify_all();
}

bool LoopbackServer::ServeOne(Connection& connection, int fd) {
  const std::optional<std::string> request = connection.ReadRequest();
  if (!request) return false;
  Responder responder;
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(*request);
    // Copied under the lock and called outside it: a responder that is slow, or that calls
    // `SetResponder`, would otherwise block or deadlock the server.
    responder = responder_;
  }
  changed_.notify_all();

  const ScriptedReply reply = responder(*request);
  if (reply.delay.count() > 0 && !WaitUnlessStopping(reply.delay, fd)) return false;
  if (reply.reset) {
    connection.Reset();
    return false;
  }
  if (!connection.Write(reply.raw)) return false;
  const std::string chunk(64 * 1024, 'x');
  // Streamed in 64 KiB chunks, with `stopping_` checked after each one, so a huge body does not
  // hold up the destructor.
  for (std::uint64_t left = reply.filler_bytes; left > 0;) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    if (!connection.Write(std::string_view(chunk).substr(0, size))) return false;
    left -= size;
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
  }
  if (reply.abrupt_close) {
    connection.DropWithoutNotify();
    return false;
  }
  // HEAD replies, `close_after` replies and replies without an exact Content-Length all end the
  // connection.
  return !reply.close_after && !request->starts_with("HEAD ") && SelfDelimited(reply);
}

int RefusingPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 takes a kernel-chosen port; closing at once leaves nothing listening there.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool ClientEndsSeeTheClose(int server_port) {
  // Other threads open and close descriptors meanwhile; a descriptor only counts when its peer
  // is the server's port, which no server-side descriptor has. The thread checker is told so.
#if defined(__SANITIZE_THREAD__)
  __tsan_ignore_thread_begin();
#endif
  int found = 0;
  int readable = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      // Skips the standard streams and the directory's own descriptor; only IPv4 sockets whose
      // peer port is the server's count.
      if (fd <= 2 || fd == dirfd(dir) ||
          getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
          peer.sin_family != AF_INET || ntohs(peer.sin_port) != server_port) {
        continue;
      }
      ++found;
      pollfd socket{fd, POLLIN, 0};
      // A closed peer makes the socket readable, since a read would return end of file.
      if (poll(&socket, 1, 0) > 0) ++readable;
    }
    closedir(dir);
  }
#if defined(__SANITIZE_THREAD__)
  __tsan_ignore_thread_end();
#endif
  return found > 0 && readable == found;
}

std::vector<std::string> RequestHeadLines(std::string_view raw) {
  std::vector<std::string> lines;
  const std::string_view head = raw.substr(0, raw.find("\r\n\r\n"));
  std::size_t begin = 0;
  // The head is all of `raw` when there is no blank line. An empty head still yields one empty
  // line, and `begin` stepping past the end stops the loop.
  while (begin <= head.size()) {
    std::size_t end = head.find("\r\n", begin);
    if (end == std::string_view::npos) end = head.size();
    lines.emplace_back(head.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

std::string RequestBody(std::string_view raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  // "" when the request has no blank line.
  return end == std::string_view::npos ? std::string() : std::string(raw.substr(end + 4));
}

TestCertificates::TestCertificates() {
  const std::string d = dir_.path().string();
  WriteFileBytes(dir_ / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  auto run = [](const std::string& command) {
    // Output is discarded; a step succeeds only on exit status 0.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  };
  auto make_ca = [&](const std::string& name) {
    return run("openssl req -x509" + ec + " -days 2 -subj '/CN=Lanling " + name + " CA' -keyout " +
               d + "/" + name + ".key -out " + d + "/" + name + ".pem");
  };
  auto make_server = [&](const std::string& name, const std::string& ca) {
    return run("openssl req -new" + ec + " -subj /CN=127.0.0.1 -keyout " + d + "/" + name +
               ".key -out " + d + "/" + name + ".csr") &&
           run("openssl x509 -req -days 2 -in " + d + "/" + name + ".csr -CA " + d + "/" + ca +
               ".pem -CAkey " + d + "/" + ca + ".key -CAcreateserial -extfile " + d +
               "/server.ext -out " + d + "/" + name + ".pem");
  };
  // The chain stops at the first failed step, leaving `ok_` false.
  ok_ = make_ca("ca") && make_ca("rogue") && make_server("server", "ca") &&
        make_server("rogue_server", "rogue");
}

TlsIdentity TestCertificates::server() const {
  // The paths are returned even when `ok()` is false, so the files may be missing.
  return {(dir_ / "server.pem").string(), (dir_ / "server.key").string()};
}

TlsIdentity TestCertificates::untrusted_server() const {
  return {(dir_ / "rogue_server.pem").string(), (dir_ / "rogue_server.key").string()};
}

}  // namespace lanling::testing
