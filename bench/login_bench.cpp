// The login poll against the stand-in: how soon a worker held in a long poll ends when stopped,
// and how much CPU the poll burns while every connection is refused.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/cpu_clock.h"
#include "session/login_poll.h"
#include "session/session_context.h"
#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/net/http_fetch.h"
#include "support/net/http_trust.h"
#include "ui/window_definitions.h"

namespace {

using namespace lanling;
using bench::Median;
using bench::ProcessCpuSeconds;
using bench::ThreadCpuSeconds;
using namespace std::chrono_literals;

class NoPayments final : public PaymentActions {
 public:
  int FindPayment(std::string_view) override { return -1; }
  void RecordPayment(const PaymentNotice&) override {}
  bool VoiceSwitchOn() override { return false; }
  void AnnouncePayment(std::string_view) override {}
  bool RecordSwitchOn() override { return false; }
  void SaveRecordFile() override {}
};

// One monitor's login side around a stand-in.
struct Rig {
  explicit Rig(std::chrono::milliseconds poll_hold) {
    standin::Options options;
    options.login_poll_hold = poll_hold;
    standin = standin::Standin::Start(options);
    if (!standin) return;
    SetExtraCaFile(standin->CaFile().string());
    ui.Open(kMainWindow, OpenMode::kModeless);
    session = std::make_unique<WebSession>(SessionHosts::From(standin::InstallationFor(*standin)));
    std::string uuid;
    (void)session->FetchLoginQr(uuid);
    login.set_uuid(uuid);
    login.set_cookies(session->CopyCookies());
    context = std::make_unique<SessionContext>(
        SessionContext{ui, *session, login, workers, payments, {}});
  }
  ~Rig() { workers.StopAll(); }

  bool StartPoll() {
    SessionContext* shared = context.get();
    return workers.Start(WorkerKind::kLoginPoll,
                         [shared](std::stop_token stop) { LoginPollWorker(*shared, stop); });
  }

  std::unique_ptr<standin::Standin> standin;
  WindowLayer ui{ProgramWindows()};
  std::unique_ptr<WebSession> session;
  LoginData login;
  NoPayments payments;
  WorkerSlots workers;
  std::unique_ptr<SessionContext> context;
};

// From Stop() to the worker's return, while the stand-in holds the poll. The hold is short so
// that the stand-in's handler threads, which sit out the hold after the client has gone, are free
// again before the next round.
void BM_LoginPollStopLatency(benchmark::State& state) {
  Rig rig(400ms);
  if (!rig.context) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    rig.standin->ClearRequests();
    if (!rig.StartPoll() ||
        !rig.standin->WaitForRequest(standin::PathIs("/cgi-bin/mmwebwx-bin/login"), 10s)) {
      state.SkipWithError("no poll went out");
      return;
    }
    std::this_thread::sleep_for(20ms);  // let the request settle into the hold
    const auto begin = std::chrono::steady_clock::now();
    (void)rig.workers.Stop(WorkerKind::kLoginPoll);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    state.SetIterationTime(took.count());
    latencies_ms.push_back(took.count() * 1000);
    std::this_thread::sleep_for(450ms);
  }
  state.counters["median_ms"] = Median(latencies_ms);
}
BENCHMARK(BM_LoginPollStopLatency)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Runs the login-poll worker for 10 s and gives the CPU time its thread used. A worker that hears
// of an expired code hands over to a refresh and a new poll worker on other threads, which this
// does not count; everything it starts is stopped at the end.
double PollWorkerCpuOverTenSeconds(Rig& rig) {
  std::atomic<double> worker_cpu{0};
  SessionContext* shared = rig.context.get();
  (void)rig.workers.Start(WorkerKind::kLoginPoll, [shared, &worker_cpu](std::stop_token stop) {
    const double begin = ThreadCpuSeconds();
    LoginPollWorker(*shared, stop);
    worker_cpu = ThreadCpuSeconds() - begin;
  });
  std::this_thread::sleep_for(10s);
  rig.workers.StopAll();
  return worker_cpu.load();
}

// CPU used by the login-poll worker during 10 s in which every connection is refused.
void BM_LoginPollOfflineCpu(benchmark::State& state) {
  Rig rig(25s);
  if (!rig.context) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  std::vector<double> thread_cpu;
  std::vector<double> process_cpu;
  for (auto _ : state) {
    rig.standin->SetOffline(true);
    const double process_before = ProcessCpuSeconds();
    thread_cpu.push_back(PollWorkerCpuOverTenSeconds(rig));
    process_cpu.push_back(ProcessCpuSeconds() - process_before);
    rig.standin->SetOffline(false);
  }
  state.counters["worker_cpu_s"] = Median(thread_cpu);
  state.counters["process_cpu_s"] = Median(process_cpu);
}
BENCHMARK(BM_LoginPollOfflineCpu)->Iterations(3)->Unit(benchmark::kSecond);

// Requests per second and CPU over 10 s while the login host answers every poll at once. Arg 0:
// "waiting"; arg 1: a confirmed login whose address holds "408" and "201" (a ticket, a uuid and a
// scan timestamp with digits) while the ticket exchange keeps failing; arg 2: "expired", for the
// first code and every new one. Every request counts (for arg 2 also the home page, the jslogin
// and the picture of each new code). worker_cpu is the first poll worker's thread only, which
// for arg 2 ends at the first expiry; process_cpu is the whole process: the workers, libcurl and
// the in-process stand-in's TLS server answering them.
void BM_LoginPollQuickReplies(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  std::vector<double> rates;
  std::vector<double> cpus;
  std::vector<double> process_cpus;
  for (auto _ : state) {
    Rig rig(25s);
    if (!rig.context) {
      state.SkipWithError("stand-in did not start");
      return;
    }
    standin::Fault reply;
    reply.kind = standin::FaultKind::kBody;
    reply.count = 1'000'000;
    reply.body = variant == 2 ? "window.code=400;" : "window.code=408;";
    if (variant == 1) {
      reply.body =
          "window.code=200;\nwindow.redirect_uri=\"https://" +
          rig.standin->Host(standin::HostRole::kPrimaryWeb) +
          "/cgi-bin/mmwebwx-bin/webwxnewloginpage?ticket=A408201b&uuid=" + rig.login.uuid() +
          "&lang=zh_CN&scan=1694082011\";";
      standin::Fault refused;
      refused.kind = standin::FaultKind::kGarbage;
      refused.count = 1'000'000;
      rig.standin->FailNext(standin::Endpoint::kTicket, refused);
    }
    rig.standin->FailNext(standin::Endpoint::kLoginPoll, reply);
    rig.standin->ClearRequests();
    const double process_before = ProcessCpuSeconds();
    cpus.push_back(PollWorkerCpuOverTenSeconds(rig));
    process_cpus.push_back(ProcessCpuSeconds() - process_before);
    rates.push_back(static_cast<double>(rig.standin->Requests().size()) / 10.0);
  }
  state.counters["requests_per_s"] = Median(rates);
  state.counters["worker_cpu_s_per_10s"] = Median(cpus);
  state.counters["process_cpu_s_per_10s"] = Median(process_cpus);
}
BENCHMARK(BM_LoginPollQuickReplies)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

// CPU of one poll-sized request that the offline stand-in cuts off: what each retry costs.
void BM_OneRefusedFetchCpu(benchmark::State& state) {
  Rig rig(25s);
  rig.standin->SetOffline(true);
  const std::string url = "https://" + rig.standin->Host(standin::HostRole::kLogin) + "/x";
  for (auto _ : state) {
    const double begin = ThreadCpuSeconds();
    benchmark::DoNotOptimize(HttpFetch(url));
    state.counters["cpu_ms"] = (ThreadCpuSeconds() - begin) * 1000;
  }
}
BENCHMARK(BM_OneRefusedFetchCpu)->Iterations(5);

}  // namespace
