// An outbox on a disk that fills up half way through a line (POSIX: the file size limit stands in
// for the full disk).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "payment/forward_outbox.h"
#include "tests/testing/temp_dir.h"

namespace lanling {
namespace {

// Writes of this process stop at `bytes` into any file while it lives.
class FileSizeLimit final {
 public:
  explicit FileSizeLimit(std::uintmax_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

TEST(ForwardOutboxPosixTest, ALineCutShortByAFullDiskDoesNotSpoilTheNext) {
  testing::TempDir dir;
  const auto path = dir / "outbox";
  ForwardOutbox outbox;
  ASSERT_TRUE(outbox.Open(path));
  const auto first = outbox.Enqueue("vmq", {"1.00", "t", "", "", "c1"}, 1);
  ASSERT_TRUE(first);
  {
    // Room for a few bytes of any line, the shortest mark included.
    FileSizeLimit full(std::filesystem::file_size(path) + 3);
    EXPECT_FALSE(outbox.Enqueue("vmq", {"2.00", "t", "", "", "c2"}, 2));
    EXPECT_FALSE(outbox.Settle(*first, Settlement::kDelivered));
  }
  const auto third = outbox.Enqueue("vmq", {"3.00", "t", "", "", "c3"}, 3);
  ASSERT_TRUE(third);
  ASSERT_TRUE(outbox.NoteAttempt(*third));

  // What a crash now leaves: the first payment still waiting (its delivery never reached the
  // disk), the one the full disk refused gone, the third whole with its open send.
  ForwardOutbox after_crash;
  ASSERT_TRUE(after_crash.Open(path));
  EXPECT_EQ(after_crash.Pending("vmq"), 2u);
  ASSERT_TRUE(after_crash.Next("vmq"));
  EXPECT_EQ(after_crash.Next("vmq")->seq, *first);
  ASSERT_TRUE(after_crash.Settle(*first, Settlement::kDelivered));
  const auto next = after_crash.Next("vmq");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->seq, *third);
  EXPECT_EQ(next->notice.amount, "3.00");
  EXPECT_TRUE(next->attempt_open);
}

}  // namespace
}  // namespace lanling
