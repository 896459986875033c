// The sync loop against an in-process stand-in: CPU spent while every connection is refused,
// the delay from news on the push host to the payment handling, and the peak memory of a run
// that receives a thousand messages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/cpu_clock.h"
#include "payment/notice_parser.h"
#include "session/session_context.h"
#include "session/sync_worker.h"
#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/net/http_trust.h"
#include "support/runtime/process_flags.h"
#include "support/runtime/worker_slot.h"
#include "ui/window_definitions.h"
#include "ui/window_model.h"

namespace {

using lanling::bench::Median;
using lanling::bench::ProcessCpuSeconds;
using lanling::bench::ThreadCpuSeconds;
using namespace std::chrono_literals;
using lanling::standin::HostRole;
using lanling::standin::Standin;

// Counts payment notices as they reach the payment handling and notes when the latest came.
class CountingPayments final : public lanling::PaymentActions {
 public:
  int FindPayment(std::string_view) override {
    {
      std::lock_guard lock(mutex_);
      ++seen_;
      last_seen_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
    return -1;
  }
  void RecordPayment(const lanling::PaymentNotice&) override {}
  bool VoiceSwitchOn() override { return false; }
  void AnnouncePayment(std::string_view) override {}
  bool RecordSwitchOn() override { return false; }
  void SaveRecordFile() override {}

  // The moment the `count`-th notice arrived; nullopt when it did not within `limit`.
  std::optional<std::chrono::steady_clock::time_point> WaitForSeen(std::size_t count,
                                                                   std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return seen_ >= count; })) return std::nullopt;
    return last_seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t seen_ = 0;
  std::chrono::steady_clock::time_point last_seen_;
};

// A signed-in session (fields as the login would leave them) beside a stand-in.
struct Rig {
  explicit Rig(std::chrono::milliseconds hold) {
    lanling::standin::Options options;
    options.sync_check_hold = hold;
    standin = Standin::Start(options);
    if (!standin) return;
    lanling::SetExtraCaFile(standin->CaFile().string());
    session = std::make_unique<lanling::WebSession>(
        lanling::SessionHosts::From(lanling::standin::InstallationFor(*standin)));
    lanling::bench::SignIn(*session, *standin, standin->Host(HostRole::kPrimaryWeb));
    ui.Open(lanling::kMainWindow, lanling::OpenMode::kModeless);
    context = std::make_unique<lanling::SessionContext>(
        lanling::SessionContext{ui, *session, login, workers, payments, {}});
  }
  ~Rig() {
    workers.StopAll();
    lanling::SetExtraCaFile("");
  }

  [[nodiscard]] bool ok() const { return context != nullptr; }

  std::unique_ptr<Standin> standin;
  lanling::WindowLayer ui{lanling::ProgramWindows()};
  std::unique_ptr<lanling::WebSession> session;
  lanling::LoginData login;
  CountingPayments payments;
  std::unique_ptr<lanling::SessionContext> context;
  lanling::WorkerSlots workers;
};

lanling::standin::Message Payment(long long stamp) {
  lanling::standin::PaymentNotice notice;
  notice.amount = "12.50";
  notice.timestamp = std::to_string(stamp);
  return lanling::standin::PaymentMessage(notice);
}

// Runs the sync worker for 10 s and gives the CPU time its thread used.
double SyncWorkerCpuOverTenSeconds(Rig& rig) {
  std::atomic<double> cpu_s{0};
  rig.workers.Start(lanling::WorkerKind::kSync, [&](std::stop_token stop) {
    const double start = ThreadCpuSeconds();
    lanling::SyncWorker(*rig.context, std::move(stop));
    cpu_s = ThreadCpuSeconds() - start;
  });
  std::this_thread::sleep_for(10s);
  rig.workers.Stop(lanling::WorkerKind::kSync);
  return cpu_s.load();
}

// CPU time of the sync worker's thread over 10 s in which every connection is refused.
void BM_SyncLoopCpuWhileOffline(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig(25s);
    if (!rig.ok()) {
      state.SkipWithError("no stand-in");
      return;
    }
    rig.standin->SetOffline(true);
    state.SetIterationTime(SyncWorkerCpuOverTenSeconds(rig));
  }
}
BENCHMARK(BM_SyncLoopCpuWhileOffline)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Requests per second and CPU over 10 s while the push host answers every check at once and the
// rounds get nowhere. Arg 0: a retcode other than 0 (the session stays); arg 1: news whose sync
// keeps failing, so the key never advances. worker_cpu is the sync worker's thread; process_cpu
// is the whole process, the in-process stand-in's TLS server answering it included.
void BM_SyncLoopQuickRoundsThatGetNowhere(benchmark::State& state) {
  using lanling::standin::Endpoint;
  using lanling::standin::Fault;
  using lanling::standin::FaultKind;
  const bool failing_sync = state.range(0) == 1;
  std::vector<double> rates;
  std::vector<double> cpus;
  std::vector<double> process_cpus;
  for (auto _ : state) {
    Rig rig(25s);
    if (!rig.ok()) {
      state.SkipWithError("no stand-in");
      return;
    }
    Fault fault;
    fault.count = 1'000'000;
    if (failing_sync) {
      fault.kind = FaultKind::kStatus500;
      rig.standin->FailNext(Endpoint::kSync, fault);
      rig.standin->Deliver({Payment(1528771230)});
    } else {
      fault.kind = FaultKind::kBody;
      fault.body = R"(window.synccheck={retcode:"1205",selector:"0"})";
      rig.standin->FailNext(Endpoint::kSyncCheck, fault);
    }
    const double process_before = ProcessCpuSeconds();
    cpus.push_back(SyncWorkerCpuOverTenSeconds(rig));
    process_cpus.push_back(ProcessCpuSeconds() - process_before);
    std::size_t requests = 0;
    for (const auto& request : rig.standin->Requests()) {
      requests += request.path == "/cgi-bin/mmwebwx-bin/synccheck" ||
                          request.path == "/cgi-bin/mmwebwx-bin/webwxsync"
                      ? 1
                      : 0;
    }
    rates.push_back(static_cast<double>(requests) / 10.0);
  }
  state.counters["requests_per_s"] = Median(rates);
  state.counters["worker_cpu_s_per_10s"] = Median(cpus);
  state.counters["process_cpu_s_per_10s"] = Median(process_cpus);
}
BENCHMARK(BM_SyncLoopQuickRoundsThatGetNowhere)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

// From Deliver (the push host answers its held check) to the notice reaching the payment
// handling; one sync request on loopback HTTPS in between.
void BM_NewsToPaymentHandling(benchmark::State& state) {
  Rig rig(25s);
  if (!rig.ok()) {
    state.SkipWithError("no stand-in");
    return;
  }
  rig.workers.Start(lanling::WorkerKind::kSync, [&](std::stop_token stop) {
    lanling::SyncWorker(*rig.context, std::move(stop));
  });
  std::size_t delivered = 0;
  long long stamp = 1528771230;
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    // Let the worker park in its next held check, as it would between payments.
    std::this_thread::sleep_for(20ms);
    const auto sent = std::chrono::steady_clock::now();
    rig.standin->Deliver({Payment(stamp++)});
    const auto seen = rig.payments.WaitForSeen(++delivered, 20s);
    if (!seen) {
      state.SkipWithError("the payment never arrived");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*seen - sent).count());
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(*seen - sent).count());
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  if (!latencies_ms.empty()) state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
}
BENCHMARK(BM_NewsToPaymentHandling)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

long long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// Peak resident memory of the whole process (stand-in included) after receiving 1000 messages
// in batches of 50. Run it alone (--benchmark_filter=PeakMemory) so that nothing else has
// raised the mark first.
void BM_PeakMemoryThousandMessages(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig(25s);
    if (!rig.ok()) {
      state.SkipWithError("no stand-in");
      return;
    }
    rig.workers.Start(lanling::WorkerKind::kSync, [&](std::stop_token stop) {
      lanling::SyncWorker(*rig.context, std::move(stop));
    });
    long long stamp = 1528771230;
    for (std::size_t batch = 1; batch <= 20; ++batch) {
      std::vector<lanling::standin::Message> messages;
      for (int i = 0; i < 50; ++i) messages.push_back(Payment(stamp++));
      rig.standin->Deliver(std::move(messages));
      if (!rig.payments.WaitForSeen(batch * 50, 30s)) {
        state.SkipWithError("messages went missing");
        return;
      }
    }
  }
  state.counters["VmHWM_MiB"] = static_cast<double>(PeakResidentKiB()) / 1024.0;
}
BENCHMARK(BM_PeakMemoryThousandMessages)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
