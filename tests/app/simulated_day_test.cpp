// A shop's day in one process, with the stand-in's long polls shortened: payments in bursts,
// repeated notices, the network gone and back, speech failing, the disk full for the record file,
// and three session drops each followed by a restart (in-process: a fresh run beside the same
// folder), each new session sent notices of earlier runs again. At the end the day's list holds
// every payment once, the record file too, and each was spoken at most once (exactly once where
// speech and disk were fine); heap and open descriptors stay flat over the second half; no
// temporary file is left.
//
// The test command runs a short day; `bash scripts/soak.sh` runs the long one (10 000 payments).
// LANLING_SOAK_PAYMENTS sets the size.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "payment/money_words.h"
#include "support/text/text.h"
#include "tests/app/monitor_harness.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own allocator keeps the count (their header does not come with GCC).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace lanling {
namespace {

namespace mw = main_window;
using namespace std::chrono_literals;

std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

std::size_t OpenDescriptors() {
  return testing::FolderNames("/proc/self/fd").size();
}

std::size_t ResidentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

int DayPayments() {
  const char* size = std::getenv("LANLING_SOAK_PAYMENTS");
  const int payments = size != nullptr ? std::atoi(size) : 0;
  return payments > 0 ? payments : 300;
}

// Payment i: a unique amount and a unique match code.
struct DayPayment {
  std::string amount;
  std::string stamp;
  standin::PaymentNotice notice;
};

DayPayment MakePayment(int i) {
  DayPayment p;
  const int fen = i + 101;
  p.amount = std::to_string(fen / 100) + "." + (fen % 100 < 10 ? "0" : "") +
             std::to_string(fen % 100);
  p.stamp = std::to_string(1528771230 + i);
  p.notice.amount = p.amount;
  p.notice.timestamp = p.stamp;
  return p;
}

// The file writes of this process fail beyond a few bytes while it lives, as on a full disk.
class FullDisk final {
 public:
  FullDisk() {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit full = saved_;
    full.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &full);
  }
  ~FullDisk() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit saved_{};
};

class SimulatedDayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(monitor_.started()); }

  void SignIn() {
    monitor_.StartLogin();
    ASSERT_TRUE(monitor_.CompleteLogin());
  }

  // Delivers the next `count` payments in one sync reply, with one notice of the day repeated,
  // and waits until the list holds them.
  void Burst(int count, bool speech_trusted = true) {
    Deliver(count, speech_trusted);
    WaitForList();
  }

  void Deliver(int count, bool speech_trusted = true) {
    std::vector<standin::Message> messages;
    for (int k = 0; k < count && next_ < total_; ++k, ++next_) {
      const DayPayment p = MakePayment(next_);
      messages.push_back(standin::PaymentMessage(p.notice));
      if (!speech_trusted) unspoken_allowed_.insert(next_);
    }
    // Any earlier payment of the day, those of runs before a restart included.
    if (next_ > 1) {
      messages.push_back(standin::PaymentMessage(MakePayment(next_ * 7 % (next_ - 1)).notice));
    }
    monitor_.standin().Deliver(std::move(messages));
  }

  void WaitForList() {
    const int expected = next_;
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return monitor_.ui().RowCount(mw::kPaymentList) >= expected; }, 120s))
        << "listed " << monitor_.ui().RowCount(mw::kPaymentList) << " of " << expected;
    // A row comes first in a payment's actions; the voice and the record file follow.
    ASSERT_TRUE(testing::WaitForMessagesHandled(monitor_.standin()));
    monitor_.standin().ClearRequests();
  }

  // The day's list, by match code.
  void CollectList() {
    for (int row = 0; row < monitor_.ui().RowCount(mw::kPaymentList); ++row) {
      ++listed_[monitor_.ui().Cell(mw::kPaymentList, row, mw::kMatchCodeColumn)];
    }
  }

  // The server drops the session; the restart notice shows; the program starts afresh.
  void DropAndRestart() {
    monitor_.standin().DropSession();
    ASSERT_TRUE(testing::WaitUntil([&] { return monitor_.ui().IsOpen(kRestartNoticeWindow); }));
    monitor_.Restart();
    // The new run lists the day so far before anyone signs in.
    ASSERT_EQ(monitor_.ui().RowCount(mw::kPaymentList), next_);
    ++runs_;
    SignIn();
  }

  testing::MonitorHarness monitor_;
  int total_ = DayPayments();
  int next_ = 0;
  int runs_ = 1;
  std::set<int> unspoken_allowed_;
  std::map<std::string, int> listed_;
};

TEST_F(SimulatedDayTest, EveryPaymentOnceThroughDropsAndFailures) {
  SignIn();
  const int hour = std::max(total_ / 8, 8);
  const auto burst_size = [&](int i) { return 1 + (i * 7) % 20; };
  const auto bursts_until = [&](int end, bool speech_trusted = true) {
    for (int i = 0; next_ < std::min(end, total_); ++i) Burst(burst_size(i), speech_trusted);
  };
  std::size_t heap_at_noon = 0;
  std::size_t fds_at_noon = 0;
  int payments_at_noon = 0;

  bursts_until(hour);

  // The network goes away for a while; what arrives meanwhile is fetched once it is back.
  monitor_.standin().SetOffline(true);
  Deliver(5);
  std::this_thread::sleep_for(1500ms);
  monitor_.standin().SetOffline(false);
  WaitForList();
  bursts_until(2 * hour);

  // Speech fails: those payments are listed and recorded, not announced.
  monitor_.standin().SetSpeechFailure(true);
  bursts_until(3 * hour, false);
  monitor_.standin().SetSpeechFailure(false);

  DropAndRestart();
  bursts_until(4 * hour);
  if (HasFatalFailure()) return;
  // The recording player keeps the bytes of every sound it played; that is the test's memory.
  monitor_.player().Clear();
  heap_at_noon = HeapInUse();
  fds_at_noon = OpenDescriptors();
  payments_at_noon = next_;
  const std::size_t resident_at_noon = ResidentBytes();

  // The disk is full: the record file cannot be written (nor the speech files); the list holds
  // the payments and the first save after the disk has room again writes them all.
  {
    FullDisk full;
    bursts_until(5 * hour, false);
  }
  // Saving is what a payment sets off: the next one, once the disk has room, writes them all.
  Burst(3);

  DropAndRestart();
  bursts_until(7 * hour);
  DropAndRestart();
  bursts_until(total_);
  CollectList();
  if (HasFatalFailure()) return;

  // Every payment listed once in the day's list, recorded once, spoken at most once and exactly
  // once where nothing stood in the way.
  std::map<std::string, int> spoken;
  for (const std::string& text : monitor_.standin().SpokenTexts()) ++spoken[text];
  std::map<std::string, int> recorded;  // amount -> lines
  const std::string yuan_sign = Gbk("￥：");
  for (const std::string& file : monitor_.RecordFiles()) {
    for (std::size_t at = file.find(yuan_sign); at != std::string::npos;
         at = file.find(yuan_sign, at + 1)) {
      const std::size_t begin = at + yuan_sign.size();
      ++recorded[file.substr(begin, file.find(' ', begin) - begin)];
    }
  }
  int missing_voice = 0;
  for (int i = 0; i < total_; ++i) {
    const DayPayment p = MakePayment(i);
    SCOPED_TRACE("payment " + p.amount);
    EXPECT_EQ(listed_[p.stamp], 1);
    EXPECT_EQ(recorded[p.amount], 1);
    const std::string sentence =
        "微信收款到账、" + GbkToUtf8(AmountToSpeech(p.amount)) + "元、、、欢迎再次光临！";
    const int times = spoken[sentence];
    EXPECT_LE(times, 1);
    if (!unspoken_allowed_.contains(i)) {
      EXPECT_EQ(times, 1);
    }
    if (times == 0) ++missing_voice;
  }
  EXPECT_EQ(runs_, 4);

  // Flat over the second half: what grows may grow with the list, not with the requests.
  monitor_.player().Clear();
  const std::size_t heap_at_end = HeapInUse();
  const std::size_t fds_at_end = OpenDescriptors();
  const auto second_half = static_cast<std::size_t>(total_ - payments_at_noon);
  EXPECT_LE(heap_at_end, heap_at_noon + second_half * 1024 + (8u << 20));
  EXPECT_LE(fds_at_end, fds_at_noon + 4);

  // No temporary file: the settings, the record files and at most one speech file per run.
  int mp3 = 0;
  for (const std::string& name : testing::FolderNames(monitor_.dir())) {
    if (name.ends_with(".mp3")) {
      ++mp3;
      continue;
    }
    EXPECT_TRUE(name == "sz.ini" || name == ".lanling.day" ||
                (name.starts_with("微信收款记录") && name.ends_with(".txt")))
        << "left behind: " << name;
  }
  EXPECT_LE(mp3, runs_);

  std::printf(
      "simulated day: %d payments, %d runs, %d not announced (speech or disk down); "
      "heap %zu -> %zu KiB, resident %zu -> %zu KiB, descriptors %zu -> %zu\n",
      total_, runs_, missing_voice, heap_at_noon / 1024, heap_at_end / 1024,
      resident_at_noon / 1024, ResidentBytes() / 1024, fds_at_noon, fds_at_end);
}

}  // namespace
}  // namespace lanling
