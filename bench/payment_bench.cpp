// A payment late in a busy day, and a payment from its message to the player's play call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "payment/notice_parser.h"
#include "payment/payment_log.h"
#include "payment/payment_pipeline.h"
#include "payment/speech.h"
#include "session/web_session.h"
#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/net/com_http_fetch.h"
#include "support/net/http_trust.h"
#include "support/settings/program_paths.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;
using bench::ScratchDir;
using bench::StopwatchPlayer;
using Clock = std::chrono::steady_clock;

class SilentSpeech final : public SpeechOutput {
 public:
  void SpeakText(std::string_view text, int speaker) override {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(speaker);
  }
};

WebMessage Payment(std::int64_t stamp) {
  WebMessage message;
  message.MsgType = "49";
  standin::PaymentNotice notice;
  notice.remark = "两杯奶茶";
  notice.summary = "今日第10000笔收款，共计￥125000.00";
  notice.timestamp = std::to_string(stamp);
  message.Content = Utf8ToGbk(standin::PaymentContent(notice));
  return message;
}

// The middle of the per-call times, in microseconds: a rare stall of the disk or the machine
// moves a mean but not this.
double MedianMicroseconds(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  const auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
  std::nth_element(seconds.begin(), middle, seconds.end());
  return *middle * 1e6;
}

// The n-th payment of a day (n = 10, 10 000, 100 000): duplicate test, row, labels, the
// sentence (speech itself faked) and the record file, flush included when the second argument
// is 1. The day's earlier payments are listed with the record switch off and written once, so
// the set-up costs one rewrite; each timed payment then finds the file mirroring the list.
void BM_NthPaymentOfADay(benchmark::State& state) {
  const auto earlier = static_cast<int>(state.range(0)) - 1;
  const FileSync sync = state.range(1) == 1 ? FileSync::kOn : FileSync::kOff;
  ScratchDir dir;
  WindowLayer layer(ProgramWindows());
  layer.Open(kMainWindow, OpenMode::kModeless);
  PaymentLog log(layer, sync);
  SilentSpeech speech;
  PaymentPipeline pipeline(layer, log, speech);
  std::int64_t stamp = 1528771230;
  layer.Hide(main_window::kRecordOn);
  for (int i = 0; i < earlier; ++i) HandlePaymentMessage(Payment(stamp++), pipeline);
  layer.Show(main_window::kRecordOn);
  if (earlier > 0 && !log.SaveRecordFile()) state.SkipWithError("cannot write the record file");
  std::vector<double> calls;
  for (auto _ : state) {
    const WebMessage message = Payment(stamp++);
    const auto start = Clock::now();
    HandlePaymentMessage(message, pipeline);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    calls.push_back(seconds);
  }
  state.counters["per_call_median_us"] = MedianMicroseconds(calls);
  state.counters["rows"] = layer.RowCount(main_window::kPaymentList);
  state.SetLabel(sync == FileSync::kOn ? "flushed" : "not flushed");
}
BENCHMARK(BM_NthPaymentOfADay)
    ->ArgsProduct({{10, 10000, 100000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(100)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// The flush on its own: fdatasync of one record line appended to a 10 000-line file, as each
// payment does.
void BM_RecordFlush(benchmark::State& state) {
  ScratchDir dir;
  std::vector<std::vector<std::string>> rows(
      10000, {"#10000", "2018-6-12 10:40:30", Gbk("两杯奶茶"), "1528771230", Gbk("√ 收款成功"),
              Gbk("￥：12.50")});
  const std::string text = RecordFileText(rows);
  const std::string line = RecordFileText({rows.front()});
  const std::string path = (dir.path() / "flush.txt").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd) != 0) {
    state.SkipWithError("cannot write");
    if (fd >= 0) ::close(fd);
    return;
  }
  std::vector<double> calls;
  for (auto _ : state) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("cannot write");
      break;
    }
    const auto start = Clock::now();
    ::fdatasync(fd);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    calls.push_back(seconds);
  }
  state.counters["per_call_median_us"] = MedianMicroseconds(calls);
  ::close(fd);
}
BENCHMARK(BM_RecordFlush)
    ->UseManualTime()
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// One payment notice as the sync loop hands it over, to the player's play call, against a
// stand-in that answers at once (token over HTTPS, synthesis over HTTP).
void BM_PaymentToPlayCall(benchmark::State& state) {
  ScratchDir dir;
  auto standin = standin::Standin::Start(standin::Options{});
  if (!standin) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  SetExtraCaFile(standin->CaFile().string());
  WindowLayer layer(ProgramWindows());
  layer.Open(kMainWindow, OpenMode::kModeless);
  layer.Hide(main_window::kRecordOn);  // the record file comes after the play call anyway
  PaymentLog log(layer);
  StopwatchPlayer player;
  SpeechClient speech(standin::InstallationFor(*standin), player, dir.path());
  PaymentPipeline pipeline(layer, log, speech);
  std::int64_t stamp = 1528771230;
  for (auto _ : state) {
    const WebMessage message = Payment(stamp++);
    player.played_at = Clock::time_point{};
    const auto start = Clock::now();
    HandlePaymentMessage(message, pipeline);
    if (player.played_at.load() == Clock::time_point{}) {
      state.SkipWithError("nothing was played");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(player.played_at.load() - start).count());
  }
  SetExtraCaFile("");
}
BENCHMARK(BM_PaymentToPlayCall)
    ->UseManualTime()
    ->Iterations(40)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The whole path: a sync request whose reply carries one payment, the reply's messages handed
// to the payment handling one by one, up to the play call. The session is signed in as the
// login would leave it; the payment waits at the stand-in before the clock starts.
void BM_SyncReplyToPlayCall(benchmark::State& state) {
  ScratchDir dir;
  auto standin = standin::Standin::Start(standin::Options{});
  if (!standin) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  SetExtraCaFile(standin->CaFile().string());
  WebSession session(SessionHosts::From(standin::InstallationFor(*standin)));
  bench::SignIn(session, *standin, standin->Host(standin::HostRole::kPrimaryWeb));
  WindowLayer layer(ProgramWindows());
  layer.Open(kMainWindow, OpenMode::kModeless);
  layer.Hide(main_window::kRecordOn);
  PaymentLog log(layer);
  StopwatchPlayer player;
  SpeechClient speech(standin::InstallationFor(*standin), player, dir.path());
  PaymentPipeline pipeline(layer, log, speech);
  std::int64_t stamp = 1528771230;
  std::vector<WebMessage> messages;
  for (auto _ : state) {
    standin::PaymentNotice notice;
    notice.timestamp = std::to_string(stamp++);
    standin->Deliver({standin::PaymentMessage(notice)});
    player.played_at = Clock::time_point{};
    const auto start = Clock::now();
    static_cast<void>(session.Sync(messages));
    for (const WebMessage& message : messages) HandlePaymentMessage(message, pipeline);
    if (player.played_at.load() == Clock::time_point{}) {
      state.SkipWithError("nothing was played");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(player.played_at.load() - start).count());
  }
  SetExtraCaFile("");
}
BENCHMARK(BM_SyncReplyToPlayCall)
    ->UseManualTime()
    ->Iterations(40)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The two requests of an utterance on their own, to show where the time of the play call goes:
// 0 the token request (HTTPS), 1 the synthesis request (HTTP, with a token fetched once).
void BM_SpeechRequest(benchmark::State& state) {
  auto standin = standin::Standin::Start(standin::Options{});
  if (!standin) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  SetExtraCaFile(standin->CaFile().string());
  const InstallationSettings installation = standin::InstallationFor(*standin);
  const std::string token_url =
      "https://" + installation.speech_token_host +
      "/oauth/2.0/token?grant_type=client_credentials&client_id=" + installation.speech_client_id +
      "&client_secret=" + installation.speech_client_secret;
  const std::string token = TextBetween(ComHttpFetch(token_url), "access_token\":\"", "\"");
  const std::string synthesis_url = "http://" + installation.speech_host +
                                    "/text2audio?tex=%E4%B8%89&tok=" + token +
                                    "&cuid=0123456789&ctp=1&lan=zh&vol=5&per=4";
  const std::string& url = state.range(0) == 0 ? token_url : synthesis_url;
  for (auto _ : state) benchmark::DoNotOptimize(ComHttpFetch(url));
  SetExtraCaFile("");
}
BENCHMARK(BM_SpeechRequest)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lanling
