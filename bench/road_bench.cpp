// A payment's road over a slow link: the stand-in sits behind proxies that hold every byte for
// half a round trip in each direction, and the clock runs from the sync request that fetches
// the news to the player's play call. Warm: the connections and the speech token of earlier
// payments are kept. Cold: every payment on fresh connections with a fresh token (a program
// that has just started; the token prefetch at sign-in would save one of its trips).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "payment/notice_parser.h"
#include "payment/payment_log.h"
#include "payment/payment_pipeline.h"
#include "payment/speech.h"
#include "session/web_session.h"
#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/net/http_trust.h"
#include "support/settings/program_paths.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;
using bench::ScratchDir;
using bench::StopwatchPlayer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One direction of a proxied connection: what is read now is written `delay` later, in order;
// the first bytes wait `first_extra` more.
class DelayedPipe final {
 public:
  DelayedPipe(int from, int to, milliseconds delay, milliseconds first_extra)
      : from_(from),
        to_(to),
        delay_(delay),
        extra_(first_extra),
        writer_([this] { Write(); }),
        reader_([this] { Read(); }) {}
  ~DelayedPipe() {
    stop_ = true;
    changed_.notify_all();
  }

 private:
  struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the sender finished
  };

  void Read() {
    char buffer[16384];
    for (;;) {
      pollfd wait{from_, POLLIN, 0};
      if (stop_) return;
      if (::poll(&wait, 1, 20) <= 0) continue;
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      Push(n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string());
      if (n <= 0) return;
    }
  }
  void Push(std::string bytes) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({Clock::now() + delay_ + extra_, std::move(bytes)});
      extra_ = milliseconds(0);
    }
    changed_.notify_all();
  }
  void Write() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      const Chunk chunk = queue_.front();
      if (changed_.wait_until(lock, chunk.due, [&] { return stop_.load(); })) return;
      queue_.pop_front();
      lock.unlock();
      if (chunk.bytes.empty()) {
        ::shutdown(to_, SHUT_WR);
        return;
      }
      for (std::size_t sent = 0; sent < chunk.bytes.size();) {
        const ssize_t n =
            ::send(to_, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
      lock.lock();
    }
  }

  int from_;
  int to_;
  milliseconds delay_;
  milliseconds extra_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> queue_;
  std::jthread writer_;
  std::jthread reader_;
};

// A loopback proxy in front of `target` ("127.0.0.1:port") that delays each direction by
// `one_way`, and a new connection's first bytes by a round trip more (its TCP handshake).
class SlowLink final {
 public:
  SlowLink(const std::string& target, milliseconds one_way) : one_way_(one_way) {
    target_.sin_family = AF_INET;
    target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target_.sin_port =
        htons(static_cast<std::uint16_t>(std::stoi(target.substr(target.find(':') + 1))));
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    host_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    acceptor_ = std::jthread([this](std::stop_token stop) { Accept(stop); });
  }
  ~SlowLink() {
    acceptor_ = {};
    std::lock_guard lock(mutex_);
    pipes_.clear();
    for (const int fd : sockets_) ::close(fd);
    ::close(listener_);
  }

  [[nodiscard]] const std::string& host() const { return host_; }

 private:
  void Accept(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd wait{listener_, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(server, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      // Each delayed chunk is passed on the moment it is due, as the program's own transfers
      // send theirs; Nagle would hold a small one until the previous is acknowledged.
      const int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      sockets_.push_back(server);
      // The kernel completed the client's connect at once; its first bytes pay for the round
      // trip of the handshake a real link would have taken.
      pipes_.push_back(std::make_unique<DelayedPipe>(client, server, one_way_, 2 * one_way_));
      pipes_.push_back(std::make_unique<DelayedPipe>(server, client, one_way_, milliseconds(0)));
    }
  }

  milliseconds one_way_;
  sockaddr_in target_{};
  int listener_ = -1;
  std::string host_;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::unique_ptr<DelayedPipe>> pipes_;
  std::jthread acceptor_;
};

// What a signed-in program holds, talking to the stand-in through the slow links.
struct Program {
  Program(standin::Standin& standin, const InstallationSettings& installation,
          const std::string& web_host, const fs::path& audio)
      : session(SessionHosts::From(installation)), speech(installation, player, audio) {
    bench::SignIn(session, standin, web_host);
    layer.Open(kMainWindow, OpenMode::kModeless);
    layer.Hide(main_window::kRecordOn);  // the record file comes after the play call anyway
  }

  // Delivers one payment, then times its road; nullopt when nothing was played.
  std::optional<double> Payment(standin::Standin& standin, std::int64_t stamp) {
    standin::PaymentNotice notice;
    notice.timestamp = std::to_string(stamp);
    standin.Deliver({standin::PaymentMessage(notice)});
    player.played_at = Clock::time_point{};
    const auto start = Clock::now();
    std::vector<WebMessage> messages;
    static_cast<void>(session.Sync(messages));
    for (const WebMessage& message : messages) HandlePaymentMessage(message, pipeline);
    const Clock::time_point played = player.played_at;
    if (played == Clock::time_point{}) return std::nullopt;
    return std::chrono::duration<double>(played - start).count();
  }

  WebSession session;
  StopwatchPlayer player;
  SpeechClient speech;
  WindowLayer layer{ProgramWindows()};
  PaymentLog log{layer};
  PaymentPipeline pipeline{layer, log, speech};
};

standin::Options KeptConnections() {
  standin::Options options;
  options.keep_alive = true;
  return options;
}

// The stand-in, keeping connections as the real hosts do, with slow links in front of the three
// hosts of a payment's road.
struct Road {
  explicit Road(milliseconds one_way)
      : standin(standin::Standin::Start(KeptConnections())),
        installation(standin ? standin::InstallationFor(*standin) : InstallationSettings{}),
        web(standin ? standin->Host(standin::HostRole::kPrimaryWeb) : "127.0.0.1:0", one_way),
        token(
            installation.speech_token_host.empty() ? "127.0.0.1:0" : installation.speech_token_host,
            one_way),
        synthesis(installation.speech_host.empty() ? "127.0.0.1:0" : installation.speech_host,
                  one_way) {
    if (!standin) return;
    SetExtraCaFile(standin->CaFile().string());
    installation.speech_token_host = token.host();
    installation.speech_host = synthesis.host();
  }
  ~Road() { SetExtraCaFile(""); }

  ScratchDir dir;
  std::unique_ptr<standin::Standin> standin;
  InstallationSettings installation;
  SlowLink web;
  SlowLink token;
  SlowLink synthesis;
};

// Arguments: the round trip in ms, and 1 for cold payments.
void BM_SyncToPlayCallOverSlowLink(benchmark::State& state) {
  const milliseconds one_way(state.range(0) / 2);
  const bool cold = state.range(1) == 1;
  Road road(one_way);
  if (!road.standin) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  standin::Standin& standin = *road.standin;

  std::int64_t stamp = 1528771230;
  std::unique_ptr<Program> warm;
  if (!cold) {
    // The first payment opens the connections and fetches the token; the timed ones reuse them.
    warm = std::make_unique<Program>(standin, road.installation, road.web.host(), road.dir.path());
    if (!warm->Payment(standin, stamp++)) {
      state.SkipWithError("nothing was played");
      return;
    }
  }
  std::vector<double> times;
  for (auto _ : state) {
    std::optional<double> seconds;
    if (cold) {
      // A thread of its own: no connection of an earlier payment is at hand.
      std::thread([&] {
        Program fresh(standin, road.installation, road.web.host(), road.dir.path());
        seconds = fresh.Payment(standin, stamp++);
      }).join();
    } else {
      seconds = warm->Payment(standin, stamp++);
    }
    if (!seconds) {
      state.SkipWithError("nothing was played");
      break;
    }
    state.SetIterationTime(*seconds);
    times.push_back(*seconds);
  }
  // The middle call: a rare loopback SYN retransmit (a whole second) moves a mean, not this.
  if (!times.empty()) {
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    state.counters["median_ms"] = *middle * 1e3;
    state.counters["round_trips"] = *middle * 1e3 / static_cast<double>(state.range(0));
  }
  warm.reset();
}
BENCHMARK(BM_SyncToPlayCallOverSlowLink)
    ->ArgNames({"rtt_ms", "cold"})
    ->Args({50, 0})
    ->Args({50, 1})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

// The two requests of the warm road on their own over the same link: 0 the sync request
// (HTTPS), 1 a prepared sentence's synthesis (HTTP, token kept).
void BM_RoadRequestOverSlowLink(benchmark::State& state) {
  const milliseconds one_way(25);
  Road road(one_way);
  if (!road.standin) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  standin::Standin& standin = *road.standin;
  Program program(standin, road.installation, road.web.host(), road.dir.path());
  std::int64_t stamp = 1528771230;
  if (!program.Payment(standin, stamp++)) {
    state.SkipWithError("nothing was played");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    if (state.range(0) == 0) {
      std::vector<WebMessage> messages;
      static_cast<void>(program.session.Sync(messages));
    } else {
      program.speech.Prepare("三", kSpeaker)->Play();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_RoadRequestOverSlowLink)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lanling
