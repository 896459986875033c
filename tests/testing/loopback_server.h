// A scripted HTTP(S) server on 127.0.0.1 for client tests: it records every request's raw bytes
// and answers with raw bytes the test writes itself, so both sides of the wire can be asserted.
// Each connection is served on its own thread; it is kept open for the client's next request
// when the reply's Content-Length says where it ends, and closed after any other reply.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace lanling::testing {

struct ScriptedReply {
  std::string raw{};                   // written as it is once the request has been read
  std::chrono::milliseconds delay{0};  // wait before answering (cut short when the server stops)
  bool reset = false;                  // abort the connection (TCP reset) instead of answering
  std::uint64_t filler_bytes = 0;      // "x" bytes streamed after `raw`, for huge bodies
  bool abrupt_close = false;           // TLS: drop the socket without a close_notify
  bool close_after = false;            // close the connection even when it could be kept
};

struct TlsIdentity {
  std::string cert_file{};
  std::string key_file{};
};

class LoopbackServer final {
 public:
  using Responder = std::function<ScriptedReply(const std::string& request)>;

  // `port` 0 takes any free one; a given port lets a test bring a server back where it was.
  explicit LoopbackServer(std::optional<TlsIdentity> tls = std::nullopt, int port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // The answer to every request from now on.
  void SetReply(ScriptedReply reply);
  void SetResponder(Responder responder);

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https) followed by `path`.
  [[nodiscard]] std::string Url(std::string_view path = "/") const;
  [[nodiscard]] std::vector<std::string> Requests() const;
  // Connections accepted so far.
  [[nodiscard]] std::size_t Connections() const;
  [[nodiscard]] std::string LastRequest() const;
  // Waits until `count` requests have arrived; false when they did not within `limit`.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit);
  // Waits until the server has closed `count` connections (its close_notify and FIN are sent).
  bool WaitForClosedConnections(std::size_t count, std::chrono::milliseconds limit);

 private:
  struct Tls;
  class Connection;

  void Run();
  void Serve(int fd);
  // Serves one request of the connection; false when the connection is to be closed.
  bool ServeOne(Connection& connection, int fd);
  bool WaitUnlessStopping(std::chrono::milliseconds delay, int fd);
  // Waits for a kept connection's next request; false when the client hung up or we stop.
  bool WaitForNextRequest(Connection& connection, int fd);

  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  Responder responder_;
  std::vector<std::string> requests_;
  std::size_t connections_ = 0;
  std::size_t closed_connections_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> connection_threads_;
  std::thread thread_;
};

// A loopback port that nothing listens on (connections to it are refused).
[[nodiscard]] int RefusingPort();

// True once this process has a socket connected to `server_port` and every such socket has
// something to read: the client's ends of connections the server closed have received the close.
[[nodiscard]] bool ClientEndsSeeTheClose(int server_port);

// The lines of a raw request's head (request line first) and the body after it.
[[nodiscard]] std::vector<std::string> RequestHeadLines(std::string_view raw);
[[nodiscard]] std::string RequestBody(std::string_view raw);

// A private CA and a server certificate for 127.0.0.1 signed by it, plus a second CA that nobody
// trusts with its own server certificate; made with the openssl command line.
class TestCertificates final {
 public:
  TestCertificates();

  [[nodiscard]] std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  [[nodiscard]] TlsIdentity server() const;
  [[nodiscard]] TlsIdentity untrusted_server() const;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  TempDir dir_;
  bool ok_ = false;
};

}  // namespace lanling::testing
