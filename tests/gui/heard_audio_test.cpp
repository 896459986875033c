// The player as the shop owner hears it: clips go through the announcement queue to the Qt
// player, and a recorder on the null sink's monitor of a private sound server tells what came
// out. Each clip must be found whole (its loudness envelope, start to end) and in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/qt_media_player.h"
#include "payment/announcement_queue.h"
#include "tests/gui/sound_check.h"
#include "tests/gui/x_display.h"
#include "tests/testing/temp_dir.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MonitorRecorder;

struct Clip {
  fs::path mp3;
  std::vector<double> envelope;  // from its first audible window to its last
};

class HeardAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    const fs::path runtime = dir_->path() / "runtime";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    server_ = new testing::Child(testing::SoundServerCommand(), {}, dir_->path() / "pulse.log");
    if (!testing::WaitFor(testing::SoundServerReady)) return;
    static int argc = 1;
    static char name[] = "heard_audio_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    delete server_;
    delete dir_;
  }

  void SetUp() override { ASSERT_NE(app_, nullptr) << "the sound server did not start"; }

  // A spoken clip, made here, different for each `text`.
  Clip MakeClip(const std::string& name, const std::string& text) {
    const fs::path wav = dir_->path() / (name + ".wav");
    Clip clip{dir_->path() / (name + ".mp3"), {}};
    testing::Shell("espeak-ng -v cmn -w " + wav.string() + " '" + text + "' && lame --quiet " +
                   wav.string() + " " + clip.mp3.string());
    const testing::Pcm pcm = testing::ReadWav(wav);
    if (!pcm.samples.empty())
      clip.envelope = testing::AudibleSpan(testing::Envelope(pcm.samples, pcm.rate));
    return clip;
  }

  // Hands a copy of the clip over (the queue removes what it was given) and returns its path.
  fs::path Hand(const Clip& clip) {
    const fs::path copy = dir_->path() / ("handed" + std::to_string(handed_++) + ".mp3");
    fs::copy_file(clip.mp3, copy);
    queue_.Add(copy, SpeechTurn::kInOrder);
    return copy;
  }

  // Waits until the player is done with every file handed over and the recorder has heard
  // beyond the stream's buffer.
  void WaitUntilPlayed(const std::vector<fs::path>& handed) {
    ASSERT_TRUE(testing::WaitFor([&] {
      return std::none_of(handed.begin(), handed.end(),
                          [](const fs::path& p) { return fs::exists(p); });
    })) << "a clip never ended";
    ASSERT_TRUE(recorder_->WaitForSamples(recorder_->Size(), testing::kRecordRate * 3 / 2));
  }

  // Each clip is found after the one before it, shaped as it was made and audible throughout.
  // `likeness` is how closely the recording must follow each clip's loudness.
  void ExpectHeardInOrder(const std::vector<const Clip*>& clips, double likeness = 0.9) {
    constexpr auto kHop = 5ms;
    constexpr std::size_t kSteps = testing::kEnvelopeWindow / kHop;
    const std::vector<double> heard =
        testing::Envelope(recorder_->Samples(), testing::kRecordRate, kHop);
    std::size_t from = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      SCOPED_TRACE("clip " + std::to_string(i));
      const std::vector<double>& clip = clips[i]->envelope;
      ASSERT_FALSE(clip.empty()) << "the clip could not be made";
      const testing::Hearing hearing = testing::FindClip(heard, clip, kSteps, from);
      EXPECT_GT(hearing.correlation, likeness);
      // Two windows: a clip's edges may fall between windows.
      EXPECT_LE(hearing.missing_windows, 2) << "of " << hearing.audible_windows;
      from = hearing.offset + (clip.size() - 1) * kSteps;
    }
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::Child* server_ = nullptr;
  static inline QCoreApplication* app_ = nullptr;
  std::unique_ptr<MonitorRecorder> recorder_ = std::make_unique<MonitorRecorder>();
  gui::QtMediaPlayer player_;
  AnnouncementQueue queue_{player_};
  int handed_ = 0;
};

// Each clip opens a new stream (the quiet before it closes the last one) on a sink that wakes
// up for it: the clip's first syllable is heard. The two ways a sink wakes: a sink that renders
// far ahead (a sound card's, for a recorder that asks for no particular latency), and a sink
// held asleep until the stream has started and waits on it, whatever the player's clock did
// meanwhile. (A sink held asleep while a far-ahead recorder listens loses the recording's own
// start on waking, whatever plays: that pair measures nothing.)
TEST_F(HeardAudioTest, AClipAfterQuietIsHeardWhole) {
  const Clip first = MakeClip("first", "微信收款到账、一十二点五元");
  const Clip second = MakeClip("second", "四十五点六元、欢迎再次光临");
  const struct Case {
    const char* what;
    int recorder_latency_ms;
    bool asleep;
    // A sink far ahead rewinds to mix a new stream in sooner, and its monitor then holds
    // pieces of both renderings: the sound is all there, its loudness less exactly so.
    double likeness;
  } cases[] = {{"a sink rendering far ahead", 0, false, 0.6},
               {"a sink held asleep", 10, true, 0.9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_ = std::make_unique<MonitorRecorder>();
    ASSERT_TRUE(recorder_->Start(c.recorder_latency_ms));
    for (const Clip* clip : {&first, &second}) {
      ASSERT_TRUE(testing::WaitFor([] { return !testing::SinkHasStream(); })) << "never quiet";
      testing::SuspendSink(c.asleep);
      const fs::path handed = Hand(*clip);
      if (c.asleep) {
        ASSERT_TRUE(testing::WaitFor(testing::SinkStreamStarted));
        testing::SuspendSink(false);
      }
      WaitUntilPlayed({handed});
    }
    ExpectHeardInOrder({&first, &second}, c.likeness);
  }
}

// Three sentences handed over a second apart, each longer than that: none cuts another off.
TEST_F(HeardAudioTest, ABurstIsHeardWholeInOrder) {
  ASSERT_TRUE(recorder_->Start(10));
  const std::vector<Clip> clips = {MakeClip("one", "微信收款到账、三元"),
                                   MakeClip("two", "一百零八点零九元"),
                                   MakeClip("three", "欢迎再次光临、二十元整")};
  std::vector<fs::path> handed;
  for (const Clip& clip : clips) {
    if (!handed.empty()) std::this_thread::sleep_for(1s);
    handed.push_back(Hand(clip));
  }
  WaitUntilPlayed(handed);
  ExpectHeardInOrder({&clips[0], &clips[1], &clips[2]});
}

// A file the player cannot decode ends at once: the sentence after it is not held up for good.
TEST_F(HeardAudioTest, AFileThatCannotBePlayedLetsTheNextOneThrough) {
  ASSERT_TRUE(recorder_->Start(10));
  const Clip clip = MakeClip("after", "二十元");
  const fs::path broken = dir_->path() / "broken.mp3";
  testing::WriteFileBytes(broken, "no audio in here");
  queue_.Add(broken, SpeechTurn::kInOrder);
  const fs::path handed = Hand(clip);
  WaitUntilPlayed({broken, handed});
  ExpectHeardInOrder({&clip});
}

}  // namespace
}  // namespace lanling
