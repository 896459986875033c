// The window shell: how soon a worker's change to the model is painted, how soon a started
// program shows its first login code, and the resident memory of a program signed in with a
// thousand payments listed; how soon a payment is heard on the null sink's recorded monitor, and
// whether a burst of five is heard whole and in order; and what the interface thread costs at
// rest: a hidden spinner, a modal wait, and a long paste into the feedback box. Everything runs on
// a private X display (Xvfb, compositor, tray host, null sound sink) that this program starts; the
// login-code, memory and hearing figures run the real `lanling` against an in-process stand-in.
// Each benchmark sets its own repetitions and reports their mean, median and spread.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/qt/qt_text.h"
#include "app/qt/shell.h"
#include "app/qt/window_view.h"
#include "bench/cpu_clock.h"
#include "standin/install_settings.h"
#include "standin/spoken_audio.h"
#include "standin/standin.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/settings/settings_store.h"
#include "support/text/gbk.h"
#include "tests/gui/sound_check.h"
#include "tests/gui/x_display.h"
#include "tests/testing/fast_standin.h"
#include "tests/testing/free_port.h"
#include "tests/testing/temp_dir.h"
#include "ui/feedback_window.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace {

using namespace lanling;
using Clock = std::chrono::steady_clock;
namespace mw = main_window;

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// The display stack, started once; this process and every started program use it. Null when
// Xvfb would not start.
testing::XDisplay* Display() {
  static testing::TempDir work;
  static testing::XDisplay display;
  static const bool started = [] {
    if (work.path().empty() || !display.Start(work.path())) return false;
    chmod((work.path() / "runtime").c_str(), 0700);
    for (const std::string& entry : display.Environment()) {
      const auto equals = entry.find('=');
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    return true;
  }();
  return started ? &display : nullptr;
}

QApplication* App() {
  if (Display() == nullptr) return nullptr;
  static int argc = 1;
  static char name[] = "gui_bench";
  static char* argv[] = {name, nullptr};
  // Never destroyed: tearing Qt down in static destruction races its own threads.
  static auto* app = new QApplication(argc, argv);
  return app;
}

bool NeedsDisplay(benchmark::State& state) {
  if (App() != nullptr) return true;
  state.SkipWithError("Xvfb did not start (is the display stack installed? scripts/setup.sh)");
  return false;
}

// Notes when the list's viewport is painted while it holds at least `wanted_rows` rows.
class PaintWatch final : public QObject {
 public:
  explicit PaintWatch(QTableWidget& list) : list_(list) {
    list.viewport()->installEventFilter(this);
  }
  int wanted_rows = 0;
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && list_.rowCount() >= wanted_rows) painted = true;
    return false;
  }

 private:
  QTableWidget& list_;
};

// Pumps the interface thread's events until `done`, false after `deadline`.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds deadline) {
  // Wakes the blocking wait now and then, so that the deadline is seen.
  QTimer wake;
  wake.start(100);
  const auto end = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// From a worker's call that adds a payment row until the interface thread has painted the list
// with it and handed the picture to the X server. The clock stops when the event loop comes
// back from the paint, so it includes the flush and any events handled alongside.
void BM_WorkerRowToPaint(benchmark::State& state) {
  if (!NeedsDisplay(state)) return;
  WindowLayer layer(ProgramWindows());
  gui::Shell shell(layer);
  layer.Open(kMainWindow, OpenMode::kModeless);
  auto exposed = [&] {
    const gui::WindowView* view = shell.View(kMainWindow);
    return view != nullptr && view->windowHandle() != nullptr && view->windowHandle()->isExposed();
  };
  if (!PumpUntil(exposed, std::chrono::seconds(30))) {
    state.SkipWithError("the main window was never exposed");
    return;
  }
  auto* list =
      shell.View(kMainWindow)->findChild<QTableWidget*>(gui::FromUtf8(mw::kPaymentList.control));
  if (list == nullptr) {
    state.SkipWithError("no payment list in the main window");
    return;
  }
  // Let the first paints of the window settle before measuring.
  const auto settle = Clock::now() + std::chrono::milliseconds(300);
  PumpUntil([&] { return Clock::now() > settle; }, std::chrono::seconds(5));

  PaintWatch watch(*list);
  std::vector<double> latencies;
  for (auto _ : state) {
    watch.wanted_rows = layer.RowCount(mw::kPaymentList) + 1;
    watch.painted = false;
    Clock::time_point start;
    // The payment log's two calls for a new payment, made on a worker as the sync loop does.
    std::thread worker([&] {
      const std::string number = std::to_string(watch.wanted_rows);
      start = Clock::now();
      const int row = layer.AppendRow(mw::kPaymentList, {number, "2026-12-14 10:40:30", "", "",
                                                         Gbk("√ 收款成功"), Gbk("￥：12.50")});
      layer.ScrollTo(mw::kPaymentList, row);
    });
    worker.join();
    if (!PumpUntil([&] { return watch.painted; }, std::chrono::seconds(10))) {
      state.SkipWithError("the new row was never painted");
      return;
    }
    const double elapsed = Seconds(Clock::now() - start);
    latencies.push_back(elapsed * 1000);
    state.SetIterationTime(elapsed);
  }
  state.counters["median_ms"] = bench::Median(latencies);
  state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end());
}
BENCHMARK(BM_WorkerRowToPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A started `lanling` on the display, with a data folder of its own whose sz.ini points at
// `standin`. Ends (SIGTERM, then SIGKILL) when the object goes.
struct Program {
  testing::TempDir data;
  testing::Child process;
};

std::unique_ptr<Program> StartProgram(const standin::Standin& standin) {
  auto program = std::make_unique<Program>();
  const std::filesystem::path& data = program->data.path();
  OverrideProgramDirectory(data);
  const bool written = standin::WriteInstallationSection(standin) &&
                       WriteSetting(Setting::kDisclaimer, "0") &&
                       WriteSetting(Setting::kWelcomeVoice, "0");
  OverrideProgramDirectory({});
  if (!written) return nullptr;
  std::filesystem::create_directories(data / "tmp");
  std::vector<std::string> env = Display()->Environment();
  env.push_back("LANLING_DATA_DIR=" + data.string());
  env.push_back("LANLING_INSTANCE_PORT=" + std::to_string(testing::FreeLoopbackPort()));
  env.push_back("TMPDIR=" + (data / "tmp").string());
  program->process = testing::Child({LANLING_EXECUTABLE}, env, data / "lanling.log");
  return program;
}

// Where the centred main window's control at `place` (window coordinates) is on screen.
QRect OnScreen(const QRect& place) {
  const auto windows = ProgramWindows();
  const auto main = std::find_if(windows.begin(), windows.end(),
                                 [](const WindowDef& def) { return def.name == kMainWindow; });
  return place.translated((testing::XDisplay::kWidth - main->width) / 2,
                          (testing::XDisplay::kHeight - main->height) / 2);
}

QImage Grab(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage();
}

// Whether the login code's box holds a code: a code darkens about a quarter of the box, the
// loading picture none of it.
bool QrOnScreen() {
  const QImage image = Grab(OnScreen(QRect(21, 40, 99, 99)));
  return testing::CountNear(image, image.rect(), qRgb(0, 0, 0), 40) >
         image.width() * image.height() / 10;
}

// Polls fast: the wait is what BM_StartToFirstQr measures.
bool QrShows(bool shown) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (QrOnScreen() != shown) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void BM_StartToFirstQr(benchmark::State& state) {
  if (!NeedsDisplay(state)) return;
  auto standin = standin::Standin::Start(testing::FastStandinOptions());
  for (auto _ : state) {
    const auto start = Clock::now();
    auto program = StartProgram(*standin);
    if (program == nullptr || !QrShows(true)) {
      state.SkipWithError("no login code on screen");
      return;
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
    state.PauseTiming();
    program.reset();
    // The next start must not find this one's window still on screen.
    const bool gone = QrShows(false);
    state.ResumeTiming();
    if (!gone) {
      state.SkipWithError("an ended program's login code stayed on screen");
      return;
    }
  }
}
BENCHMARK(BM_StartToFirstQr)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// A "VmRSS:" or "VmHWM:" figure of /proc/<pid>/status, in KiB.
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return 0;
}

int LineCount(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// A started program that the owner has signed in (scanned and confirmed); null when it did not
// come that far.
std::unique_ptr<Program> StartSignedIn(standin::Standin& standin) {
  auto program = StartProgram(standin);
  if (program == nullptr || !QrShows(true) ||
      !testing::WaitFor([&] { return standin.ScanLogin(); }) || !testing::WaitFor([&] {
        return standin.LoginStateOf(standin.LatestUuid()) == standin::LoginState::kScanned;
      }) ||
      !standin.ConfirmLogin() ||
      !testing::WaitFor([&] { return standin.SessionCredentials().has_value(); })) {
    return nullptr;
  }
  return program;
}

// Clicks the voice switch and waits until its caption shows the new state.
bool SwitchVoice(bool on) {
  const QRect caption = OnScreen(QRect(61, 445, 79, 25));
  const QPoint centre = OnScreen(QRect(25, 448, 33, 20)).center();
  Display()->Click(centre.x(), centre.y());
  return testing::WaitFor([&] {
    const QImage image = Grab(caption);
    return (testing::CountNear(image, image.rect(), qRgb(0x00, 0x80, 0x80), 30) > 20) == on;
  });
}

void Deliver(standin::Standin& standin, int number) {
  standin::PaymentNotice notice;
  notice.amount = std::to_string(1 + number % 90) + ".50";
  // The timestamp is the payment's match code: each one is a new payment.
  notice.timestamp = std::to_string(1765000000 + number);
  notice.summary = "今日第" + std::to_string(number) + "笔";
  standin.DeliverPayment(notice);
}

// The program's resident set once a thousand payments are listed on screen and the figure has
// stopped growing; the time is from the first delivery until the last one is listed.
//
// All but the last payment come with the voice switched off, so that the figure is the list's
// and the run stays short: each announcement costs a speech request, and opening a file takes
// the sound system about a second on this display. The last one is announced, so the player's
// pipeline is in the figure too.
void BM_ResidentWithThousandPayments(benchmark::State& state) {
  if (!NeedsDisplay(state)) return;
  constexpr int kPayments = 1000;
  auto standin = standin::Standin::Start(testing::FastStandinOptions());
  for (auto _ : state) {
    auto program = StartSignedIn(*standin);
    if (program == nullptr) {
      state.SkipWithError("the program did not sign in");
      return;
    }
    if (!SwitchVoice(false)) {
      state.SkipWithError("the voice switch did not turn off");
      return;
    }
    const std::filesystem::path record = program->data.path() / "微信收款记录.txt";
    const auto start = Clock::now();
    for (int number = 1; number < kPayments; ++number) {
      Deliver(*standin, number);
      // Bursts of fifty, each picked up before the next arrives.
      if (number % 50 == 0) testing::WaitFor([&] { return standin->PendingMessages() == 0; });
    }
    if (!testing::WaitFor([&] { return LineCount(record) == kPayments - 1; }) ||
        !SwitchVoice(true)) {
      state.SkipWithError("the payments were not recorded");
      return;
    }
    Deliver(*standin, kPayments);
    const std::filesystem::path log = program->data.path() / "lanling.log";
    if (!testing::WaitFor([&] {
          return testing::ReadText(log).find("player: playing") != std::string::npos &&
                 LineCount(record) == kPayments;
        })) {
      state.SkipWithError("the last payment was never announced");
      return;
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
    const pid_t pid = program->process.pid();
    long now = StatusKiB(pid, "VmRSS:");
    testing::WaitFor(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          const long before = std::exchange(now, StatusKiB(pid, "VmRSS:"));
          return std::labs(now - before) < 256;
        },
        std::chrono::seconds(30));
    state.counters["rss_MiB"] = static_cast<double>(now) / 1024.0;
    state.counters["peak_MiB"] = static_cast<double>(StatusKiB(pid, "VmHWM:")) / 1024.0;
    state.counters["rows"] = LineCount(record);
  }
}
BENCHMARK(BM_ResidentWithThousandPayments)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond);

// The first sample at or after `from` that the owner could hear (the null sink's silence is exact
// zeros), or nothing yet.
std::optional<std::size_t> FirstAudible(const std::vector<std::int16_t>& samples,
                                        std::size_t from) {
  constexpr int kAudible = 300;  // about -40 dBFS
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > kAudible) return i;
  }
  return std::nullopt;
}

// Waits until the program's audio stream has closed after its last sentence, so that the next
// payment finds the sink as a shop's quiet counter leaves it.
bool WaitForQuietSink() {
  return testing::WaitFor([] { return !testing::SinkHasStream(); });
}

// From a payment's delivery by the server to the first audible sample of its sentence on the
// null sink's monitor (recorded with parec at 10 ms latency; each piece is stamped on arrival).
// Connections are warm (one payment went before), and each payment comes after a quiet spell
// in which the program's audio stream closed. The stand-in makes the audio with espeak-ng and
// lame on each request: that share is reported apart as synth_ms.
void BM_PaymentToFirstHeard(benchmark::State& state) {
  if (!NeedsDisplay(state)) return;
  standin::Options options = testing::FastStandinOptions();
  options.spoken_audio = true;
  auto standin = standin::Standin::Start(options);
  auto program = StartSignedIn(*standin);
  testing::MonitorRecorder recorder;
  if (program == nullptr || !recorder.Start(10)) {
    state.SkipWithError("the program did not sign in, or nothing records the sink");
    return;
  }
  int number = 0;
  const auto heard_after = [&](std::size_t mark) {
    std::optional<std::size_t> first;
    testing::WaitFor([&] { return (first = FirstAudible(recorder.Samples(), mark)).has_value(); });
    return first;
  };
  // Warms the connections and the player.
  Deliver(*standin, ++number);
  if (!heard_after(0) || !WaitForQuietSink()) {
    state.SkipWithError("the first payment was never heard");
    return;
  }
  std::vector<double> synth_ms;
  for (auto _ : state) {
    const std::size_t mark = recorder.Size();
    const auto start = Clock::now();
    Deliver(*standin, ++number);
    const std::optional<std::size_t> first = heard_after(mark);
    const auto arrived = first ? recorder.ArrivalOf(*first) : std::nullopt;
    if (!arrived) {
      state.SkipWithError("a payment was never heard");
      return;
    }
    state.SetIterationTime(Seconds(*arrived - start));
    state.PauseTiming();
    const std::vector<std::string> spoken = standin->SpokenTexts();
    const auto synth_start = Clock::now();
    benchmark::DoNotOptimize(standin::SpokenMp3(spoken.back()));
    synth_ms.push_back(Seconds(Clock::now() - synth_start) * 1000);
    const bool quiet = WaitForQuietSink();
    state.ResumeTiming();
    if (!quiet) {
      state.SkipWithError("the audio stream never closed");
      return;
    }
  }
  std::sort(synth_ms.begin(), synth_ms.end());
  if (!synth_ms.empty()) state.counters["synth_ms"] = synth_ms[synth_ms.size() / 2];
}
BENCHMARK(BM_PaymentToFirstHeard)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Five payments a second apart: how many of their sentences were heard whole and in the order
// paid (each found on the recorded monitor after the one before, shaped as espeak-ng makes it
// and audible from start to end). The stand-in speaks the same way, so each sentence's own envelope
// is known.
void BM_BurstOfFiveHeard(benchmark::State& state) {
  if (!NeedsDisplay(state)) return;
  constexpr int kPayments = 5;
  standin::Options options = testing::FastStandinOptions();
  options.spoken_audio = true;
  auto standin = standin::Standin::Start(options);
  auto program = StartSignedIn(*standin);
  if (program == nullptr) {
    state.SkipWithError("the program did not sign in");
    return;
  }
  int number = 0;
  for (auto _ : state) {
    testing::MonitorRecorder recorder;
    if (!recorder.Start(10)) {
      state.SkipWithError("nothing records the sink");
      return;
    }
    const std::size_t spoken_before = standin->SpokenTexts().size();
    for (int i = 0; i < kPayments; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
      Deliver(*standin, ++number);
    }
    std::vector<std::string> spoken;
    if (!testing::WaitFor([&] {
          spoken = standin->SpokenTexts();
          return spoken.size() >= spoken_before + kPayments;
        }) ||
        !WaitForQuietSink()) {
      state.SkipWithError("the burst was never spoken to its end");
      return;
    }
    state.PauseTiming();
    constexpr auto kHop = std::chrono::milliseconds(5);
    constexpr std::size_t kSteps = testing::kEnvelopeWindow / kHop;
    const std::vector<double> heard =
        testing::Envelope(recorder.Samples(), testing::kRecordRate, kHop);
    int whole = 0;
    std::size_t from = 0;
    testing::TempDir scratch;
    for (std::size_t i = spoken.size() - kPayments; i < spoken.size(); ++i) {
      const std::filesystem::path wav = scratch.path() / "sentence.wav";
      testing::Shell("espeak-ng -v cmn -w " + wav.string() + " '" + spoken[i] + "'");
      const testing::Pcm pcm = testing::ReadWav(wav);
      const std::vector<double> clip =
          testing::AudibleSpan(testing::Envelope(pcm.samples, pcm.rate));
      const testing::Hearing hearing = testing::FindClip(heard, clip, kSteps, from);
      if (clip.empty() || hearing.correlation <= 0.9 || hearing.missing_windows > 2) continue;
      ++whole;
      from = hearing.offset + (clip.size() - 1) * kSteps;
    }
    state.counters["heard_whole_in_order"] = whole;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BurstOfFiveHeard)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Opens `window` in `shell` and takes events until it is exposed; false if it never is.
bool OpenExposed(WindowLayer& layer, gui::Shell& shell, std::string_view window) {
  layer.Open(window, OpenMode::kModeless);
  return PumpUntil(
      [&] {
        const gui::WindowView* view = shell.View(window);
        return view != nullptr && view->windowHandle() != nullptr &&
               view->windowHandle()->isExposed();
      },
      std::chrono::seconds(30));
}

// The interface thread's CPU time in a second of idling with the main window open, its loading
// spinner hidden (0) or shown (1).
void BM_IdleWithSpinner(benchmark::State& state) {
  if (!NeedsDisplay(state)) return;
  WindowLayer layer(ProgramWindows());
  gui::Shell shell(layer);
  if (!OpenExposed(layer, shell, kMainWindow)) {
    state.SkipWithError("the main window was never exposed");
    return;
  }
  if (state.range(0) == 0) layer.Hide(mw::kLoadingPicture);
  const auto settle = Clock::now() + std::chrono::milliseconds(300);
  PumpUntil([&] { return Clock::now() > settle; }, std::chrono::seconds(5));
  std::vector<double> cpu_ms;
  for (auto _ : state) {
    const double cpu = bench::ThreadCpuSeconds();
    const auto end = Clock::now() + std::chrono::seconds(1);
    PumpUntil([&] { return Clock::now() > end; }, std::chrono::seconds(5));
    cpu_ms.push_back((bench::ThreadCpuSeconds() - cpu) * 1000);
  }
  state.counters["median_cpu_ms_per_s"] = bench::Median(cpu_ms);
}
BENCHMARK(BM_IdleWithSpinner)->Arg(0)->Arg(1)->Iterations(7)->Unit(benchmark::kMillisecond);

// How often the interface thread wakes in a second of a wait on it (a modal question's wait),
// with nothing else happening.
void BM_ModalWaitWakeUps(benchmark::State& state) {
  if (!NeedsDisplay(state)) return;
  WindowLayer layer(ProgramWindows());
  gui::Shell shell(layer);
  int wake_ups = 0;
  const QMetaObject::Connection counting = QObject::connect(
      QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wake_ups; });
  std::vector<double> counts;
  for (auto _ : state) {
    wake_ups = 0;
    (void)layer.Wait(std::chrono::seconds(1));
    counts.push_back(wake_ups);
  }
  QObject::disconnect(counting);
  state.counters["median_wake_ups_per_s"] = bench::Median(counts);
}
BENCHMARK(BM_ModalWaitWakeUps)->Iterations(7)->Unit(benchmark::kMillisecond);

// A paste of 40 000 characters into the feedback box, which holds 4000 bytes: from the insert
// until the box has cut it to its limit.
void BM_LongPasteIntoFeedback(benchmark::State& state) {
  if (!NeedsDisplay(state)) return;
  WindowLayer layer(ProgramWindows());
  gui::Shell shell(layer);
  if (!OpenExposed(layer, shell, kFeedbackWindow)) {
    state.SkipWithError("the feedback window was never exposed");
    return;
  }
  auto* box =
      shell.View(kFeedbackWindow)
          ->findChild<QPlainTextEdit*>(gui::FromUtf8(feedback_window::kContentEdit.control));
  if (box == nullptr) {
    state.SkipWithError("no content box in the feedback window");
    return;
  }
  const QString text = QString::fromUtf8("收a\n").repeated(10000);
  std::vector<double> latencies;
  for (auto _ : state) {
    box->clear();
    const auto start = Clock::now();
    box->insertPlainText(text);  // what a paste of plain text does
    const double elapsed = Seconds(Clock::now() - start);
    latencies.push_back(elapsed * 1000);
    state.SetIterationTime(elapsed);
  }
  state.counters["median_ms"] = bench::Median(latencies);
}
BENCHMARK(BM_LongPasteIntoFeedback)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
