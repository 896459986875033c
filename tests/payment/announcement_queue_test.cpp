#include "payment/announcement_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/recording_media_player.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = AnnouncementQueue::Clock;

class AnnouncementQueueTest : public ::testing::Test {
 protected:
  fs::path File(const std::string& name) {
    const fs::path path = dir_ / name;
    testing::WriteFileBytes(path, name);
    return path;
  }
  std::vector<std::string> Heard() const {
    std::vector<std::string> names;
    for (const auto& played : player_.played()) names.push_back(played.bytes);
    return names;
  }

  testing::TempDir dir_;
  testing::RecordingMediaPlayer player_{/*hold=*/true};
  std::atomic<Clock::time_point> now_{Clock::time_point{} + 1h};
  AnnouncementQueue queue_{player_, [this] { return now_.load(); }};
};

TEST_F(AnnouncementQueueTest, EachWaitsForTheOneBeforeAndGoesOncePlayed) {
  const fs::path a = File("a");
  queue_.Add(a, SpeechTurn::kInOrder);
  queue_.Add(File("b"), SpeechTurn::kInOrder);
  queue_.Add(File("c"), SpeechTurn::kInOrder);
  EXPECT_EQ(Heard(), std::vector<std::string>{"a"});
  ASSERT_TRUE(player_.Finish());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(Heard(), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(player_.Finish());
  ASSERT_TRUE(player_.Finish());
  EXPECT_FALSE(player_.Finish());
  EXPECT_EQ(Heard(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// Waiting is counted from the hand-over; past a minute the sentence goes unheard, with a line.
TEST_F(AnnouncementQueueTest, ASentenceThatWaitedOverAMinuteIsDropped) {
  queue_.Add(File("playing"), SpeechTurn::kInOrder);
  const fs::path stale = File("stale");
  queue_.Add(stale, SpeechTurn::kInOrder);
  now_ = now_.load() + 1s;
  queue_.Add(File("fresh"), SpeechTurn::kInOrder);
  now_ = now_.load() + 59s + 500ms;  // 60.5 s and 59.5 s of waiting

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(player_.Finish());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Heard(), (std::vector<std::string>{"playing", "fresh"}));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_NE(log.find("dropped stale after waiting 60 s"), std::string::npos) << log;
}

// A notice is heard at once; the sentence it cut off is heard again, whole, after it, and then
// the rest in order. A second notice replaces the first.
TEST_F(AnnouncementQueueTest, ANoticeCutsInAndWhatItCutOffComesBack) {
  queue_.Add(File("one"), SpeechTurn::kInOrder);
  queue_.Add(File("two"), SpeechTurn::kInOrder);
  const fs::path first_notice = File("notice1");
  queue_.Add(first_notice, SpeechTurn::kCutIn);
  queue_.Add(File("notice2"), SpeechTurn::kCutIn);
  EXPECT_FALSE(fs::exists(first_notice));
  while (player_.Finish()) {
  }
  EXPECT_EQ(Heard(), (std::vector<std::string>{"one", "notice1", "notice2", "one", "two"}));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// The player may end a file after the queue has gone: nothing breaks, and no file stays.
TEST_F(AnnouncementQueueTest, APlayerOutlivingTheQueueEndsQuietly) {
  testing::RecordingMediaPlayer player(/*hold=*/true);
  {
    AnnouncementQueue queue(player);
    queue.Add(File("playing"), SpeechTurn::kInOrder);
    queue.Add(File("waiting"), SpeechTurn::kInOrder);
  }
  EXPECT_FALSE(fs::exists(dir_ / "waiting"));
  ASSERT_TRUE(player.Finish());
  EXPECT_EQ(player.played().size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// Sentences from several threads while the player ends files on its own thread: each is heard
// once, none is lost.
TEST_F(AnnouncementQueueTest, SentencesFromManyThreadsAreEachHeardOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::atomic<bool> adding{true};
  std::jthread ender([&] {
    while (adding || player_.Finish()) player_.Finish();
  });
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          queue_.Add(File(std::to_string(t) + "-" + std::to_string(i)), SpeechTurn::kInOrder);
        }
      });
    }
  }
  adding = false;
  ender.join();
  std::vector<std::string> heard = Heard();
  EXPECT_EQ(heard.size(), std::size_t{kThreads * kEach});
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(std::unique(heard.begin(), heard.end()), heard.end());
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

}  // namespace
}  // namespace lanling
