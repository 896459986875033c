// HttpFetch against a loopback server: a plain 1 KiB GET, and how soon a stopped call returns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "support/net/cookies.h"
#include "support/net/http_fetch.h"
#include "tests/testing/loopback_server.h"

namespace {

using lanling::HttpFetch;
using lanling::testing::LoopbackServer;

// Folding a reply that sets 32 000 cookies into a kept text of 1 000.
void BM_MergeCookies32000(benchmark::State& state) {
  std::string fresh_text;
  std::string kept_text;
  for (int i = 0; i < 32'000; ++i) fresh_text += "c" + std::to_string(i) + "=v; ";
  for (int i = 0; i < 1'000; ++i) kept_text += "k" + std::to_string(i) + "=v; ";
  for (auto _ : state) {
    std::string fresh = fresh_text;
    std::string kept = kept_text;
    benchmark::DoNotOptimize(lanling::MergeCookies(kept, fresh));
  }
}
BENCHMARK(BM_MergeCookies32000)->Unit(benchmark::kMillisecond);

void BM_HttpFetchGet1KiB(benchmark::State& state) {
  LoopbackServer server;
  server.SetReply({"HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'x')});
  const std::string url = server.Url("/bench");
  for (auto _ : state) {
    std::string body = HttpFetch(url);
    if (body.size() != 1024) state.SkipWithError("short body");
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_HttpFetchGet1KiB)->Unit(benchmark::kMicrosecond);

// Time from the stop request to the call's return, while the server holds its reply back.
void BM_HttpFetchStopLatency(benchmark::State& state) {
  LoopbackServer server;
  server.SetReply(
      {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", .delay = std::chrono::seconds(30)});
  std::size_t seen = 0;
  for (auto _ : state) {
    std::stop_source stop;
    std::chrono::steady_clock::time_point returned;
    std::thread caller([&] {
      benchmark::DoNotOptimize(HttpFetch(server.Url(), {.stop = stop.get_token()}));
      returned = std::chrono::steady_clock::now();
    });
    if (!server.WaitForRequests(++seen, std::chrono::seconds(10)))
      state.SkipWithError("no request");
    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    caller.join();
    state.SetIterationTime(std::chrono::duration<double>(returned - stopped).count());
  }
}
BENCHMARK(BM_HttpFetchStopLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
