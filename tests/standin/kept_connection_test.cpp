// Kept connections: with keep-alive on, one connection carries request after request, and an
// idle one never holds up the stand-in's stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "standin/standin.h"
#include "tests/standin/standin_client.h"

namespace lanling::standin {
namespace {

int Connect(const std::string& host) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(host.substr(host.find(':') + 1))));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one request and reads its reply up to the end of its body (Content-Length).
std::string Exchange(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return {};
  }
  std::string reply;
  char buffer[4096];
  for (;;) {
    const std::size_t head_end = reply.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::size_t at = reply.find("Content-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(reply.substr(at + 16));
      if (reply.size() >= head_end + 4 + length) return reply;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return reply;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(KeptConnectionTest, OneConnectionCarriesRequestAfterRequestWhenKeptAlive) {
  for (const bool keep_alive : {true, false}) {
    SCOPED_TRACE(keep_alive);
    Options options = testing::FastOptions();
    options.keep_alive = keep_alive;
    auto standin = Standin::Start(options);
    ASSERT_NE(standin, nullptr);
    const int fd = Connect(standin->Host(HostRole::kProbePage));
    ASSERT_GE(fd, 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(Exchange(fd, request).rfind("HTTP/1.1 200", 0), 0u);
    // Kept: the second request is answered on the same connection; otherwise it was closed.
    EXPECT_EQ(Exchange(fd, request).rfind("HTTP/1.1 200", 0) == 0, keep_alive);
    // The connection stays open and idle while the stand-in stops: the stop must not wait for it.
    standin.reset();
    ::close(fd);
  }
}

}  // namespace
}  // namespace lanling::standin
