// The window shell: how soon a worker's change to the model is painted, how soon a started
// program shows its first login code, and the resident memory of a program signed in with a
// thousand payments listed. The last two run the real `lanling` on the X display in DISPLAY
// (scripts/bench_gui.sh starts one) against an in-process stand-in.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/gui/shell.h"
#include "app/gui/window_view.h"
#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/settings/settings_store.h"
#include "support/text/gbk.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace {

using namespace lanling;
using Clock = std::chrono::steady_clock;
namespace mw = main_window;

QApplication& App() {
  static int argc = 1;
  static char name[] = "gui_bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(argc, argv);
  return app;
}

// Notes when the list's viewport is painted with at least `rows` rows.
class PaintWatch final : public QObject {
 public:
  explicit PaintWatch(QTableWidget& list) : list_(list) { list.viewport()->installEventFilter(this); }
  int wanted_rows = 0;
  std::atomic<bool> painted{false};
  Clock::time_point at;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && list_.rowCount() >= wanted_rows && !painted) {
      at = Clock::now();
      painted = true;
    }
    return false;
  }

 private:
  QTableWidget& list_;
};

void BM_WorkerRowToPaint(benchmark::State& state) {
  App();
  WindowLayer layer(ProgramWindows());
  gui::Shell shell(layer);
  layer.Open(kMainWindow, OpenMode::kModeless);
  while (shell.View(kMainWindow) == nullptr || !shell.View(kMainWindow)->isVisible()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  auto* list = shell.View(kMainWindow)->findChild<QTableWidget*>(QString::fromUtf8("超级列表框1"));
  PaintWatch watch(*list);
  int rows = 0;
  for (auto _ : state) {
    watch.wanted_rows = ++rows;
    watch.painted = false;
    Clock::time_point start;
    // The payment log's two calls for a new payment, made on a worker as the sync loop does.
    std::thread worker([&] {
      start = Clock::now();
      const int row = layer.AppendRow(mw::kPaymentList, {"#" + std::to_string(rows), "2026-12-14 10:40:30", "",
                                                          "", Gbk("√ 收款成功"), Gbk("￥：12.50")});
      layer.ScrollTo(mw::kPaymentList, row);
    });
    worker.join();
    while (!watch.painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    state.SetIterationTime(std::chrono::duration<double>(watch.at - start).count());
  }
}
BENCHMARK(BM_WorkerRowToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true);

// A started `lanling` in a folder of its own whose sz.ini points at `standin`.
struct Program {
  pid_t pid = -1;
  std::filesystem::path folder;
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
};

std::unique_ptr<Program> StartProgram(const standin::Standin& standin) {
  auto program = std::make_unique<Program>();
  program->folder = std::filesystem::temp_directory_path() /
                    ("lanling-bench-" + std::to_string(getpid()) + "-" + std::to_string(rand()));
  std::filesystem::create_directories(program->folder);
  std::filesystem::copy_file(LANLING_EXECUTABLE, program->folder / "lanling");
  OverrideProgramDirectory(program->folder);
  (void)standin::WriteInstallationSection(standin);
  (void)WriteSetting(Setting::kDisclaimer, "0");
  (void)WriteSetting(Setting::kWelcomeVoice, "0");
  OverrideProgramDirectory({});
  const std::string exe = (program->folder / "lanling").string();
  program->pid = fork();
  if (program->pid == 0) {
    freopen("/dev/null", "w", stderr);
    execl(exe.c_str(), exe.c_str(), nullptr);
    _exit(127);
  }
  return program;
}

// Whether the login code's box of a centred main window holds a code.
bool QrOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->geometry();
  const QRect box((area.width() - 579) / 2 + 21, (area.height() - 613) / 2 + 40, 99, 99);
  const QImage image = screen->grabWindow(0, box.x(), box.y(), box.width(), box.height()).toImage();
  int dark = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 40 ? 1 : 0;
  }
  return dark > 400;
}

bool NeedsDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs an X display (scripts/bench_gui.sh)");
  return false;
}

void BM_StartToFirstQr(benchmark::State& state) {
  if (!NeedsDisplay(state)) return;
  App();
  standin::Options options;
  auto standin = standin::Standin::Start(options);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto program = StartProgram(*standin);
    while (!QrOnScreen()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_StartToFirstQr)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void BM_ResidentWithThousandPayments(benchmark::State& state) {
  if (!NeedsDisplay(state)) return;
  App();
  standin::Options options;
  options.login_poll_hold = options.sync_check_hold = std::chrono::milliseconds(500);
  auto standin = standin::Standin::Start(options);
  for (auto _ : state) {
    auto program = StartProgram(*standin);
    while (!QrOnScreen()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (!standin->ScanLogin()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)standin->ConfirmLogin();
    while (!standin->SessionCredentials()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    constexpr int kPayments = 1000;
    for (int i = 0; i < kPayments; ++i) {
      standin::PaymentNotice notice;
      notice.amount = std::to_string(1 + i % 90) + ".50";
      notice.timestamp = std::to_string(1765000000 + i);
      notice.summary = "今日第" + std::to_string(i + 1) + "笔";
      standin->DeliverPayment(notice);
      if (i % 50 == 49) {
        while (standin->PendingMessages() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    const auto record = program->folder / Gbk("微信收款记录.txt");
    auto lines = [&] {
      std::ifstream in(record);
      return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    };
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (lines() < kPayments && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["rss_MiB"] = static_cast<double>(ResidentKiB(program->pid)) / 1024.0;
    state.counters["listed"] = lines();
  }
}
BENCHMARK(BM_ResidentWithThousandPayments)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace
