// A loopback relay in front of a mail server that turns the connections it is told to into a
// faulty peer: one that hangs up, talks nonsense, refuses service or never says a word.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

namespace lanling::testing {

// How the relay treats a connection: kNone forwards it to the server; kClose hangs up at once;
// kGarbage and kRefuseService send one reply and then wait; kSilent only waits. Every wait ends
// when the client hangs up or the relay stops.
enum class SmtpFault { kNone, kClose, kGarbage, kRefuseService, kSilent };

class SmtpFaultRelay final {
 public:
  // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back.
  // On any failure the constructor returns with port_ still 0 and no accept thread.
  explicit SmtpFaultRelay(int server_port) : server_port_(server_port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, Raw(address), size) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, Raw(address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::jthread([this](std::stop_token stop) { AcceptLoop(stop); });
  }
  ~SmtpFaultRelay() {
    // Stopping the acceptor first means no connection thread can be added while the list is taken.
    acceptor_ = {};
    std::vector<std::jthread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    // Each jthread requests a stop and joins here. This happens outside the lock, and every Serve
    // loop polls in 20 ms steps, so each one notices the stop soon after.
    connections.clear();
    if (listener_ >= 0) close(listener_);
  }
  SmtpFaultRelay(const SmtpFaultRelay&) = delete;
  SmtpFaultRelay& operator=(const SmtpFaultRelay&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int Connections() const { return connections_seen_.load(); }
  // The next `spared` connections still reach the server; every later one meets `fault`.
  void Fail(SmtpFault fault, int spared) {
    // AcceptLoop reads fault_ and spared_ under the same mutex. Example: Fail(kClose, 2) forwards
    // the next two connections and closes the third and all later ones at once.
    std::lock_guard lock(mutex_);
    fault_ = fault;
    spared_ = spared;
  }
  void Clear() { Fail(SmtpFault::kNone, 0); }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }
  static sockaddr* Raw(sockaddr_in& address) { return reinterpret_cast<sockaddr*>(&address); }

  // Returns true on any poll event, a hangup included, and false on a poll error or a stop, which
  // is checked every 20 ms.
  static bool Readable(int fd, std::stop_token stop) {
    pollfd entry{fd, POLLIN, 0};
    while (!stop.stop_requested()) {
      const int ready = poll(&entry, 1, 20);
      if (ready != 0) return ready > 0;
    }
    return false;
  }

  // Waits until the client hangs up (or the relay stops), reading whatever it sends.
  static void Hold(int client, std::stop_token stop) {
    std::array<char, 4096> buffer{};
    // The loop ends when read returns 0 because the client hung up, or fails.
    while (Readable(client, stop) && read(client, buffer.data(), buffer.size()) > 0) {
    }
  }

  static void Say(int client, std::string_view text) {
    (void)send(client, text.data(), text.size(), MSG_NOSIGNAL);
  }

  void Forward(int client, std::stop_token stop) const {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(server_port_);
    // If the server cannot be reached, Serve closes the client, so the connection behaves like
    // kClose.
    if (server < 0 || connect(server, Raw(address), sizeof address) != 0) {
      if (server >= 0) close(server);
      return;
    }
    std::array<pollfd, 2> ends{pollfd{client, POLLIN, 0}, pollfd{server, POLLIN, 0}};
    std::array<char, 16384> buffer{};
    for (bool open = true; open && !stop.stop_requested();) {
      if (poll(ends.data(), ends.size(), 20) < 0) break;
      for (std::size_t i = 0; i < ends.size() && open; ++i) {
        if (ends[i].revents == 0) continue;
        const ssize_t got = read(ends[i].fd, buffer.data(), buffer.size());
        // 1 - i is the other end, so the client's bytes go to the server and the server's to the
        // client. A zero read, a failed read or a short send ends the forwarding.
        open = got > 0 && send(ends[1 - i].fd, buffer.data(), static_cast<std::size_t>(got),
                               MSG_NOSIGNAL) == got;
      }
    }
    close(server);
  }

  void Serve(int client, SmtpFault fault, std::stop_token stop) const {
    switch (fault) {
      case SmtpFault::kNone:
        Forward(client, stop);
        break;
      case SmtpFault::kClose:
        break;
      case SmtpFault::kGarbage:
        Say(client, "\x16\x03\x01 ~~ not a mail server ~~\r\n\x01\x02\x03\r\n");
        Hold(client, stop);
        break;
      case SmtpFault::kRefuseService:
        Say(client, "554 5.3.2 Service unavailable\r\n");
        Hold(client, stop);
        break;
      case SmtpFault::kSilent:
        Hold(client, stop);
        break;
    }
    close(client);
  }

  void AcceptLoop(std::stop_token stop) {
    while (Readable(listener_, stop)) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Every accepted connection is counted, including those that then meet a fault.
      ++connections_seen_;
      std::lock_guard lock(mutex_);
      SmtpFault fault = SmtpFault::kNone;
      if (spared_ > 0) {
        --spared_;
      } else {
        fault = fault_;
      }
      // The fault is fixed when the connection is accepted, so a later Fail call does not change a
      // connection already being served. Finished threads stay in connections_ until the relay is
      // destroyed.
      connections_.emplace_back([this, client, fault](std::stop_token connection_stop) {
        Serve(client, fault, connection_stop);
      });
    }
  }

  int server_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_seen_{0};
  std::mutex mutex_;
  SmtpFault fault_ = SmtpFault::kNone;
  int spared_ = 0;
  std::vector<std::jthread> connections_;
  std::jthread acceptor_;
};

}  // namespace lanling::testing
