// The system's voice: nothing asked of it without a sentence or a wanted voice, and whatever it
// answers is a whole WAV file. Wine 8's speech API refuses every sentence (its output and
// speaking calls are not implemented), so there the answer is nothing, and the program falls
// back to the kept parts of the shop's voice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "payment/voice_synthesis.h"
#include "support/text/gbk.h"

namespace lanling {
namespace {

constexpr std::chrono::milliseconds kLimit{20000};

TEST(VoiceSynthesisWin, NothingIsSpokenWithoutASentenceOrAVoice) {
  EXPECT_FALSE(SynthesiseSentence("", "sapi", kLimit, {}));
  EXPECT_FALSE(SynthesiseSentence("微信收款十二点五元"_gbk, "", kLimit, {}));
}

TEST(VoiceSynthesisWin, AnAnswerIsAWholeWavFile) {
  const std::optional<std::string> wav =
      SynthesiseSentence("微信收款十二点五元"_gbk, "sapi", kLimit, {});
  if (!wav) GTEST_SKIP() << "this system's speech API did not speak";
  ASSERT_GT(wav->size(), kWavHeaderBytes);
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
  std::uint32_t data_bytes = 0;
  std::memcpy(&data_bytes, wav->data() + 40, 4);
  EXPECT_EQ(data_bytes, wav->size() - kWavHeaderBytes);
}

TEST(VoiceSynthesisWin, AStopBeforeTheStartGivesNothing) {
  std::stop_source stop;
  stop.request_stop();
  // Either refused at once or cut off by the stop: never a sentence after the stop.
  EXPECT_FALSE(SynthesiseSentence("微信收款十二点五元"_gbk, "sapi", kLimit, stop.get_token()));
}

}  // namespace
}  // namespace lanling
