#include "support/net/curl_transfer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "support/net/http_trust.h"
#include "tests/testing/loopback_server.h"
#include "tests/testing/wait_until.h"

namespace {

// Name lookups of this host stall until the test lets them go, as a dead resolver would.
constexpr std::string_view kStalledHost = "stalled-resolver.test";

struct StalledLookups {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
};

StalledLookups& Stalled() {
  static StalledLookups lookups;
  return lookups;
}

}  // namespace

// Stands in for the C library's lookup (libcurl's resolver thread calls it through the dynamic
// linker, which finds the program's own definition first); other names go to the real one.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  if (node != nullptr && std::string_view(node) == kStalledHost) {
    StalledLookups& lookups = Stalled();
    std::unique_lock lock(lookups.mutex);
    ++lookups.started;
    lookups.changed.notify_all();
    lookups.changed.wait_for(lock, std::chrono::seconds(120), [&] { return lookups.released; });
    return EAI_AGAIN;
  }
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, result);
}

namespace lanling::curl {
namespace {

TEST(CurlTransferTest, StopDuringNameLookupDoesNotWaitForTheResolver) {
  StalledLookups& lookups = Stalled();
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  Reply reply;
  std::thread caller([&] {
    Request request;
    request.url = "http://" + std::string(kStalledHost) + "/";
    request.stop = stop.get_token();
    Reply got = Perform(request);
    const std::lock_guard lock(mutex);
    reply = std::move(got);
    done = true;
    done_changed.notify_all();
  });
  {
    std::unique_lock lock(lookups.mutex);
    ASSERT_TRUE(lookups.changed.wait_for(lock, std::chrono::seconds(30),
                                         [&] { return lookups.started > 0; }));
  }
  stop.request_stop();
  bool back_while_stalled = false;
  {
    std::unique_lock lock(mutex);
    back_while_stalled =
        done_changed.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
  }
  {
    const std::lock_guard lock(lookups.mutex);
    lookups.released = true;
    lookups.changed.notify_all();
  }
  caller.join();
  EXPECT_TRUE(back_while_stalled);
  EXPECT_TRUE(reply.cancelled);
  EXPECT_FALSE(reply.ok());
}

}  // namespace
}  // namespace lanling::curl

namespace lanling::curl {
namespace {

// A page that opens is the whole answer to a header-only request: a body cut short, or one far
// past the cap, neither fails it nor is read.
TEST(CurlTransferTest, HeaderOnlyRequestEndsWithTheHeaderBlock) {
  testing::LoopbackServer server;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 400000000\r\n\r\n";
  struct Case {
    const char* name;
    testing::ScriptedReply reply;
  };
  const Case cases[] = {
      {"cut short", {.raw = head + "abc", .close_after = true}},
      {"past the cap", {.raw = head, .filler_bytes = 400000000}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    server.SetReply(each.reply);
    Request request;
    request.url = server.Url("/");
    request.header_only = true;
    const Reply reply = Perform(request);
    EXPECT_TRUE(reply.ok());
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(reply.headers, head);
  }
  // Without it, the body cut short fails the transfer after the header block.
  server.SetReply(cases[0].reply);
  Request whole;
  whole.url = server.Url("/");
  EXPECT_EQ(Perform(whole).stage, Stage::kReadBody);
}

}  // namespace
}  // namespace lanling::curl

namespace lanling::curl {
namespace {

// Hosts close kept connections that sit idle. A request that finds its kept connection closed
// before it goes out is sent on a fresh one at once, POST included: the server never saw it.
TEST(CurlTransferTest, RequestOnAConnectionTheServerClosedGoesOutOnAFreshOne) {
  const testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  SetExtraCaFile(certificates.ca_file());
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    testing::LoopbackServer server(tls ? std::optional(certificates.server()) : std::nullopt);
    server.SetReply({.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", .close_after = true});
    Request warm;
    warm.url = server.Url("/warm");
    ASSERT_TRUE(Perform(warm).ok());
    ASSERT_TRUE(server.WaitForClosedConnections(1, std::chrono::seconds(30)));
    ASSERT_TRUE(testing::WaitUntil([&] { return testing::ClientEndsSeeTheClose(server.port()); }));

    Request post;
    post.url = server.Url("/sync");
    post.verb = "POST";
    post.body = "{}";
    const Reply reply = Perform(post);
    EXPECT_TRUE(reply.ok());
    EXPECT_EQ(reply.body, "ok");
    EXPECT_EQ(server.Requests().size(), 2U);
    EXPECT_EQ(server.Connections(), 2U);
  }
  SetExtraCaFile("");
}

}  // namespace
}  // namespace lanling::curl
