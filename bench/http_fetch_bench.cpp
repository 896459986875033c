// HttpFetch against a loopback server: a plain 1 KiB GET, and how soon a stopped call returns.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <stop_token>
#include <thread>

#include "support/net/cookies.h"
#include "support/net/http_fetch.h"
#include "support/net/http_trust.h"
#include "tests/testing/loopback_server.h"

namespace {

using lanling::HttpFetch;
using lanling::testing::LoopbackServer;

// Folding a reply that sets 32 000 cookies into a kept text of 1 000.
void BM_MergeCookies32000(benchmark::State& state) {
  // Both inputs are built once, outside the timed loop. The fresh text holds 32 000 distinct names
  // ("c0=v; c1=v; ..."), and the kept text holds 1 000 names that never clash with them.
  std::string fresh_text;
  std::string kept_text;
  for (int i = 0; i < 32'000; ++i) fresh_text += "c" + std::to_string(i) + "=v; ";
  for (int i = 0; i < 1'000; ++i) kept_text += "k" + std::to_string(i) + "=v; ";
  for (auto _ : state) {
    // Each iteration merges copies, so every pass starts from the same two inputs; the copying is
    // part of the measured time.
    std::string fresh = fresh_text;
    std::string kept = kept_text;
    benchmark::DoNotOptimize(lanling::MergeCookies(kept, fresh));
  }
}
BENCHMARK(BM_MergeCookies32000)->Unit(benchmark::kMillisecond);

// Each iteration issues a fresh HttpFetch against the same canned reply, whose header announces
// exactly the 1024 bytes of body that follow it. A body of any other length is reported as an
// error rather than timed as a success.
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

// Per-call median in microseconds: a loopback connect has rare one-second stalls that would
// swamp a mean.
double MedianMicros(std::vector<double>& seconds) {
  // An empty list, as when the state ran no iterations, yields 0 rather than indexing past the
  // end.
  if (seconds.empty()) return 0;
  // nth_element only partially orders the samples, just enough that the middle element is the one
  // a full sort would put there. For 5 samples this is index 2. For 4 samples it is index 2, the
  // upper of the two middle values.
  std::nth_element(seconds.begin(), seconds.begin() + std::ssize(seconds) / 2, seconds.end());
  // Samples are in seconds, so 0.000150 becomes 150 microseconds.
  return seconds[seconds.size() / 2] * 1e6;
}

template <typename Call>
void TimeEachCall(benchmark::State& state, Call call) {
  // One duration per iteration is kept, so the counter can report a median instead of the mean
  // that the library's own timing gives.
  std::vector<double> calls;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!call()) state.SkipWithError("call failed");
    calls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["median_us"] = MedianMicros(calls);
}

// One HTTPS GET over the warm connection that HttpFetch keeps...
void BM_HttpsWarmHttpFetch(benchmark::State& state) {
  const lanling::testing::TestCertificates certificates;
  // The test CA is registered before the server starts and before any fetch, so HttpFetch can
  // verify the loopback server's certificate over HTTPS.
  lanling::SetExtraCaFile(certificates.ca_file());
  LoopbackServer server(certificates.server());
  const std::string url = server.Url("/bench");
  TimeEachCall(state, [&] { return HttpFetch(url) == "ok"; });
  // The accepted-connection count is reported beside the timing, so both warm benchmarks can be
  // compared on reuse as well as speed.
  state.counters["connections"] = static_cast<double>(server.Connections());
  // The CA setting is cleared afterwards so benchmarks that run later do not inherit it.
  lanling::SetExtraCaFile("");
}
BENCHMARK(BM_HttpsWarmHttpFetch)->Unit(benchmark::kMicrosecond);

// ...against a bare libcurl handle reused for every call, which keeps its connection too.
void BM_HttpsWarmBareCurl(benchmark::State& state) {
  const lanling::testing::TestCertificates certificates;
  LoopbackServer server(certificates.server());
  const std::string url = server.Url("/bench");
  // A single easy handle serves every iteration; reusing it is what lets libcurl keep the
  // connection open between calls.
  CURL* easy = curl_easy_init();
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, certificates.ca_file().c_str());
  // The unary plus turns the capture-less lambda into a plain function pointer, the form
  // curl_easy_setopt's variadic interface expects. Returning size * count tells libcurl every byte
  // was taken; a smaller value would abort the transfer.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION,
                   +[](char* data, std::size_t size, std::size_t count, void* user) {
                     static_cast<std::string*>(user)->append(data, size * count);
                     return size * count;
                   });
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  TimeEachCall(state, [&] {
    // The write callback only appends, so the body must be emptied before each call or the
    // comparison with "ok" would fail from the second call on.
    body.clear();
    return curl_easy_perform(easy) == CURLE_OK && body == "ok";
  });
  state.counters["connections"] = static_cast<double>(server.Connections());
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_HttpsWarmBareCurl)->Unit(benchmark::kMicrosecond);

// Time from the stop request to the call's return, while the server holds its reply back.
void BM_HttpFetchStopLatency(benchmark::State& state) {
  LoopbackServer server;
  // The 30-second delay keeps the fetch blocked on the reply, so only the stop request can make it
  // return within the measurement.
  server.SetReply(
      {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", .delay = std::chrono::seconds(30)});
  std::size_t seen = 0;
  for (auto _ : state) {
    std::stop_source stop;
    std::chrono::steady_clock::time_point returned;
    // The fetch runs on its own thread so this thread can request the stop while the call is still
    // blocked.
    std::thread caller([&] {
      benchmark::DoNotOptimize(HttpFetch(server.Url(), {.stop = stop.get_token()}));
      // returned is written on the caller thread; join() below makes that write visible here
      // before it is read.
      returned = std::chrono::steady_clock::now();
    });
    // seen counts requests over all iterations, so waiting for ++seen means the request of this
    // very iteration has reached the server before the stop is sent.
    if (!server.WaitForRequests(++seen, std::chrono::seconds(10)))
      state.SkipWithError("no request");
    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    caller.join();
    // With manual time, only the span from the stop request to the return counts; thread start and
    // connect are left out.
    state.SetIterationTime(std::chrono::duration<double>(returned - stopped).count());
  }
}
// A fixed iteration count bounds the run, since each iteration starts a thread and opens a new
// connection.
BENCHMARK(BM_HttpFetchStopLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
