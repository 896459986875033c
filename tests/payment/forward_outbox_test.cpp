#include "payment/forward_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace lanling {
namespace {

using testing::WriteFileBytes;

// Every byte a field must survive: separators of the file, an escape, and a GBK character whose
// trail byte is a backslash.
PaymentNotice Awkward() {
  return {"12.50", "2026-12-15 09:30:01", "tab\there\nline\\end\r", "\x81\x5c\xd6\xd0", "code-7"};
}

// Walks the channel's queue in order, settling each payment as delivered.
std::vector<std::uint64_t> DeliverAll(ForwardOutbox& outbox, std::string_view channel) {
  std::vector<std::uint64_t> seqs;
  while (auto entry = outbox.Next(channel)) {
    seqs.push_back(entry->seq);
    EXPECT_TRUE(outbox.Settle(entry->seq, Settlement::kDelivered));
  }
  return seqs;
}

TEST(ForwardOutboxTest, WhatIsQueuedAndMarkedIsReadBackAfterAnUncleanEnd) {
  testing::TempDir dir;
  const auto path = dir / "outbox";
  ForwardOutbox first;
  ASSERT_TRUE(first.Open(path));
  const auto a = first.Enqueue("vmq", Awkward(), 1000);
  const auto b = first.Enqueue("hook", {"3.00", "t", "", "", "c2"}, 2000);
  const auto c = first.Enqueue("vmq", {"4.00", "t", "", "", "c3"}, 3000);
  const auto d = first.Enqueue("vmq", {"5.00", "t", "", "", "c4"}, 4000);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_TRUE(first.Settle(*c, Settlement::kRefused, "no\tsuch order"));
  EXPECT_TRUE(first.NoteAttempt(*d));
  EXPECT_TRUE(first.NoteAttempt(*a));
  EXPECT_TRUE(first.NoteNotTaken(*a));

  // `first` is never closed: what a second reader sees is what a crash would leave.
  ForwardOutbox second;
  ASSERT_TRUE(second.Open(path));
  EXPECT_EQ(second.Pending("vmq"), 2u);
  EXPECT_EQ(second.Pending("hook"), 1u);
  const auto next = second.Next("vmq");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->seq, *a);
  EXPECT_EQ(next->notice, Awkward());
  EXPECT_EQ(next->received_at_ms, 1000);
  EXPECT_FALSE(next->attempt_open);
  ASSERT_TRUE(second.Settle(*a, Settlement::kDelivered));
  const auto open_send = second.Next("vmq");
  ASSERT_TRUE(open_send);
  EXPECT_EQ(open_send->seq, *d);
  EXPECT_TRUE(open_send->attempt_open);

  // The rewritten file never hands out a number a settled payment had, nor loses the open send.
  ForwardOutbox third;
  ASSERT_TRUE(third.Open(path));
  EXPECT_EQ(third.Pending("vmq"), 1u);
  EXPECT_TRUE(third.Next("vmq")->attempt_open);
  const auto e = third.Enqueue("vmq", {"6.00", "t", "", "", "c5"}, 5000);
  ASSERT_TRUE(e);
  EXPECT_GT(*e, *d);
  EXPECT_EQ(DeliverAll(third, "vmq"), (std::vector<std::uint64_t>{*d, *e}));

  // Opened twice: the first opening leaves the settled payments out of the file.
  for (int opening = 0; opening < 2; ++opening) {
    ForwardOutbox emptied;
    ASSERT_TRUE(emptied.Open(path));
    EXPECT_EQ(emptied.Pending("vmq"), 0u);
  }
  ForwardOutbox later;
  ASSERT_TRUE(later.Open(path));
  EXPECT_EQ(later.Enqueue("vmq", Awkward(), 6000), *e + 1);
}

TEST(ForwardOutboxTest, ATornLastLineIsDroppedAndTheNextLineStandsAlone) {
  const std::string queued = "Q\t1\tvmq\t1000\t1.00\tt\t\t\tc1\nQ\t2\tvmq\t2000\t2.00\tt\t\t\tc2\n";
  struct Case {
    const char* name;
    std::string tail;
    std::size_t pending;
  };
  const Case cases[] = {
      {"half a payment", "Q\t3\tvmq\t30", 2},
      {"half a mark", "D\t1", 2},  // a mark that never landed leaves its payment waiting
      {"zeros a power cut left", std::string(7, '\0'), 2},
      {"a whole mark", "D\t1\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto path = dir / "outbox";
    WriteFileBytes(path, queued + c.tail);
    {
      ForwardOutbox outbox;
      ASSERT_TRUE(outbox.Open(path));
      EXPECT_EQ(outbox.Pending("vmq"), c.pending);
      const auto added = outbox.Enqueue("vmq", {"9.00", "t", "", "", "c9"}, 9000);
      ASSERT_TRUE(added);
      EXPECT_EQ(*added, 3u);
    }
    ForwardOutbox again;
    ASSERT_TRUE(again.Open(path));
    EXPECT_EQ(again.Pending("vmq"), c.pending + 1);
  }
}

TEST(ForwardOutboxTest, ARunningOutboxStaysSmallAndKeepsItsNumbersAndWaitingPayments) {
  testing::TempDir dir;
  const auto path = dir / "outbox";
  constexpr std::size_t kLimit = 512;
  ForwardOutbox outbox(kLimit);
  ASSERT_TRUE(outbox.Open(path));
  std::uint64_t last = 0;
  for (int i = 0; i < 200; ++i) {
    const auto seq = outbox.Enqueue("vmq", Awkward(), 1000 + i);
    ASSERT_TRUE(seq);
    last = *seq;
    ASSERT_TRUE(outbox.NoteAttempt(*seq));
    ASSERT_TRUE(outbox.Settle(*seq, Settlement::kDelivered));
  }
  // Some hundred bytes per payment would have piled up to tens of kilobytes.
  EXPECT_LT(testing::ReadFileBytes(path).size(), kLimit);

  // Payments still waiting are never rewritten away, even past the size; the file shrinks again
  // once they are settled.
  const auto waiting = outbox.Enqueue("hook", Awkward(), 7);
  ASSERT_TRUE(waiting);
  for (int i = 0; i < 20; ++i) {
    const auto seq = outbox.Enqueue("vmq", Awkward(), 2000 + i);
    ASSERT_TRUE(seq);
    ASSERT_TRUE(outbox.Settle(*seq, Settlement::kDelivered));
    last = *seq;
  }
  ForwardOutbox reader;
  ASSERT_TRUE(reader.Open(path));
  EXPECT_EQ(reader.Pending("hook"), 1u);
  EXPECT_EQ(reader.Next("hook")->seq, *waiting);
  // A crash at any moment leaves a file the next start reads without reusing a number.
  EXPECT_EQ(reader.Enqueue("vmq", Awkward(), 3), last + 1);
}

TEST(ForwardOutboxTest, NothingIsQueuedWhereNoFileCanBe) {
  testing::TempDir dir;
  ForwardOutbox unopened;
  EXPECT_FALSE(unopened.Enqueue("vmq", Awkward(), 1));
  ForwardOutbox in_missing_folder;
  EXPECT_FALSE(in_missing_folder.Open(dir / "missing" / "outbox"));
  EXPECT_FALSE(in_missing_folder.Enqueue("vmq", Awkward(), 1));
  EXPECT_EQ(in_missing_folder.Pending("vmq"), 0u);
}

}  // namespace
}  // namespace lanling
