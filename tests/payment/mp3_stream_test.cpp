/*
 * Checks the MP3 frame reader and joiner. Mp3AudioFrames scans the bytes for audio frames. It
 * skips ID3 tags, a trailing TAG block, a leading Info or Xing header frame, noise before the
 * first frame and a cut-off last frame. It then reports the frames with their count, samples,
 * sample rate and channels, or nullopt when no audio is left. AppendMp3 joins parts only when
 * their formats match. The last test hands the joined frames to lame to show a real decoder plays
 * through every seam.
 */
#include "payment/mp3_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/spoken_audio.h"
#include "support/runtime/run_program.h"
#include "tests/testing/tagged_mp3.h"
#include "tests/testing/temp_dir.h"

namespace lanling {
namespace {

using testing::kMpeg2Mono;
using testing::TaggedFrame;

// Gives the marker text of each frame in order, through the testing helper, so cases compare
// readable lists.
std::vector<std::string> Marks(const Mp3Audio& audio) { return testing::FrameMarks(audio.frames); }

// nullopt in the table means the reader must find no audio. This covers a WAV file, a file that is
// only an Info frame, and a stream whose sample rate changes part-way.
TEST(Mp3StreamTest, KeepsOnlyTheAudioFrames) {
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::vector<std::string>> marks;  // nullopt: no audio
  } cases[] = {
      {"frames alone", TaggedFrame("a") + TaggedFrame("b"), {{"a", "b"}}},
      {"tags around, information frame first",
       testing::Id3v2Tag() + TaggedFrame("Info") + TaggedFrame("a") + TaggedFrame("b") + "TAG" +
           std::string(125, ' '),
       {{"a", "b"}}},
      {"a Xing frame", TaggedFrame("Xing") + TaggedFrame("a"), {{"a"}}},
      {"Info past the first frame is audio",
       TaggedFrame("a") + TaggedFrame("Info"),
       {{"a", "Info"}}},
      {"noise before the first frame",
       "xy\xFF\xFB" + TaggedFrame("a") + TaggedFrame("b"),
       {{"a", "b"}}},
      {"a cut-off last frame", TaggedFrame("a") + TaggedFrame("b").substr(0, 100), {{"a"}}},
      {"a WAV file", "RIFF\x24\x00\x00\x00WAVEfmt " + std::string(200, '\0'), std::nullopt},
      {"only an information frame", TaggedFrame("Info"), std::nullopt},
      {"the sample rate changes", TaggedFrame("a") + TaggedFrame("b", kMpeg2Mono), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Mp3Audio> audio = Mp3AudioFrames(c.file);
    ASSERT_EQ(audio.has_value(), c.marks.has_value());
    if (!audio) continue;
    EXPECT_EQ(Marks(*audio), *c.marks);
    // Default test frames hold 1152 samples at 44100 Hz mono. Two frames must therefore report 2
    // frames and 2304 samples.
    EXPECT_EQ(audio->frame_count, c.marks->size());
    EXPECT_EQ(audio->samples, 1152 * c.marks->size());
    EXPECT_EQ(audio->sample_rate, 44100);
    EXPECT_EQ(audio->channels, 1);
  }
}

TEST(Mp3StreamTest, OnlyLikeFormatsJoin) {
  Mp3Audio joined;
  ASSERT_TRUE(AppendMp3(joined, *Mp3AudioFrames(TaggedFrame("a"))));
  ASSERT_TRUE(AppendMp3(joined, *Mp3AudioFrames(TaggedFrame("b"))));
  EXPECT_EQ(Marks(joined), (std::vector<std::string>{"a", "b"}));
  // The second format runs at 22050 Hz with 576 samples per frame. Appending it is refused, and
  // the joined audio keeps its 2 frames.
  const Mp3Audio other = *Mp3AudioFrames(TaggedFrame("c", kMpeg2Mono));
  EXPECT_EQ(other.sample_rate, 22050);
  EXPECT_EQ(other.samples, 576u);
  EXPECT_FALSE(AppendMp3(joined, other));
  EXPECT_EQ(joined.frame_count, 2u);
}

// Reads a little-endian 32-bit value at the given offset: bytes 10 00 00 00 give 16.
std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Real encoder output joined part by part decodes to the end: a decoder that gave up at the
// seam would stop after the first part.
TEST(Mp3StreamTest, JoinedEncoderOutputDecodesThroughEveryPart) {
  Mp3Audio joined;
  for (const char* text : {"十", "二", "元"}) {
    const std::string mp3 = standin::SpokenMp3(text);
    // The parts are made by the speech and encoder tools, so the test is skipped where they are
    // missing.
    if (mp3.empty()) GTEST_SKIP() << "espeak-ng and lame are needed";
    const std::optional<Mp3Audio> part = Mp3AudioFrames(mp3);
    ASSERT_TRUE(part.has_value()) << text;
    ASSERT_TRUE(AppendMp3(joined, *part));
  }
  testing::TempDir dir;
  testing::WriteFileBytes(dir / "joined.mp3", joined.frames);
  ASSERT_EQ(RunProgram({"lame", "--quiet", "--decode", (dir / "joined.mp3").string(),
                        (dir / "joined.wav").string()},
                       std::chrono::seconds(60)),
            RunResult::kSucceeded);
  const std::string wav = testing::ReadFileBytes(dir / "joined.wav");
  ASSERT_GT(wav.size(), 44u);
  // In a plain 44-byte WAV header the data size sits at offset 40. Dividing it by two bytes per
  // sample and by the channel count gives samples per channel.
  const std::size_t decoded_samples = Le32(wav, 40) / 2 / static_cast<std::size_t>(joined.channels);
  // The decoder leaves out its own delay, well under one frame.
  EXPECT_LE(decoded_samples, joined.samples);
  // The decoded count may fall short of the joined count by less than one 1152-sample frame, but
  // by no more. A decoder that stopped at the first seam would fall much further short.
  EXPECT_GT(decoded_samples + 1152, joined.samples);
}

}  // namespace
}  // namespace lanling
