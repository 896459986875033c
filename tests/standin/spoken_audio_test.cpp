// The synthesis service speaks: its MP3 decodes to Mandarin speech as long as the sentence.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "standin/spoken_audio.h"
#include "support/text/text.h"
#include "tests/standin/standin_client.h"
#include "tests/testing/temp_dir.h"

namespace lanling::standin {
namespace {

// Measurements taken from the decoded WAV. The test compares them with rough bounds rather than
// with exact values.
struct Decoded {
  // Counts the 16-bit values in the data chunk divided by rate times channels. For example, 88200
  // values of stereo audio at 44100 Hz give 1.0.
  double seconds = 0;
  int loudest = 0;  // the largest sample magnitude
};

// Reads `size` bytes starting at `at` as a little-endian unsigned number, the byte order WAV
// headers use. It walks from the last byte to the first, shifting each earlier byte in below. The
// bytes 44 AC 00 00 therefore give 0x0000AC44, which is 44100. The caller must make sure `at +
// size` lies within `bytes`.
std::uint32_t Little(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// Decodes with lame into a 16-bit WAV and reads its length and loudness.
std::optional<Decoded> Decode(const std::string& mp3, const testing::TempDir& dir) {
  const auto in = dir / "speech.mp3";
  const auto out = dir / "speech.wav";
  testing::WriteFileBytes(in, mp3);
  // Single quotes keep the temporary paths as one shell word each, and lame's error output is
  // discarded.
  const std::string command =
      "lame --quiet --decode '" + in.string() + "' '" + out.string() + "' 2>/dev/null";
  // Any nonzero exit status, including the shell failing to find lame, counts as undecodable.
  if (std::system(command.c_str()) != 0) return std::nullopt;
  const std::string wav = testing::ReadFileBytes(out);
  // 44 bytes is the size of the plain RIFF/WAVE header, so anything shorter cannot hold the fields
  // read below.
  if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0) return std::nullopt;
  const std::uint32_t channels = Little(wav, 22, 2);
  const std::uint32_t rate = Little(wav, 24, 4);
  const std::uint32_t bits = Little(wav, 34, 2);
  // Searches for the data chunk from the end of the format fields instead of assuming it starts at
  // byte 36, so extra chunks in between are skipped.
  const std::size_t data = wav.find("data", 36);
  if (data == std::string::npos || bits != 16 || rate == 0 || channels == 0) return std::nullopt;
  // Skips the four-byte chunk tag and its four-byte length.
  const std::size_t begin = data + 8;
  const std::size_t samples = (wav.size() - begin) / 2;
  Decoded decoded;
  decoded.seconds = static_cast<double>(samples) / (rate * channels);
  for (std::size_t i = 0; i < samples; ++i) {
    // Reinterprets each unsigned 16-bit value as signed, so a negative sample's magnitude is
    // measured correctly.
    const auto sample = static_cast<std::int16_t>(Little(wav, begin + 2 * i, 2));
    decoded.loudest = std::max(decoded.loudest, std::abs(static_cast<int>(sample)));
  }
  return decoded;
}

TEST(SpokenAudioTest, SynthesisSpeaksTheSentenceItWasGiven) {
  Options options = testing::FastOptions();
  options.spoken_audio = true;
  auto standin = Standin::Start(options);
  ASSERT_NE(standin, nullptr);
  // The synthesis request needs an access token, so one is fetched first with the client
  // credentials the options carry.
  auto token_reply =
      testing::Get(*standin, HostRole::kSpeechToken,
                   "/oauth/2.0/token?grant_type=client_credentials&client_id=" +
                       options.speech_client_id + "&client_secret=" + options.speech_client_secret);
  ASSERT_TRUE(token_reply);
  const std::string token = TextBetween(token_reply->body, "access_token\":\"", "\"");
  ASSERT_FALSE(token.empty());
  // Returns nullopt when there is no reply or the reply is not labelled audio/mp3. Each call
  // decodes inside its own temporary directory.
  const auto speak = [&](const std::string& utf8) -> std::optional<Decoded> {
    auto reply = testing::Get(*standin, HostRole::kSpeechSynthesis,
                              "/text2audio?tex=" + UrlEncode(utf8) + "&tok=" + token +
                                  "&cuid=abcdefghij&ctp=1&lan=zh&vol=5&per=4");
    if (!reply || reply->get_header_value("Content-Type") != "audio/mp3") return std::nullopt;
    testing::TempDir dir;
    return Decode(reply->body, dir);
  };

  const auto short_one = speak("微信收款12.50元");
  ASSERT_TRUE(short_one.has_value());
  // Eight syllables and a number: a couple of seconds of audible speech, not silence.
  EXPECT_GT(short_one->seconds, 1.0);
  EXPECT_LT(short_one->seconds, 8.0);
  // A peak above 1000 out of 32767 separates speech from near-silence.
  EXPECT_GT(short_one->loudest, 1000);
  const auto long_one = speak("微信收款一万二千三百四十五点六七元，欢迎再次光临");
  ASSERT_TRUE(long_one.has_value());
  // The longer sentence must come out at least one second longer than the short one, so the audio
  // length follows the text.
  EXPECT_GT(long_one->seconds, short_one->seconds + 1.0);
}

TEST(SpokenAudioTest, AnOptionLikeTextIsSpokenNotObeyed) {
  // The text reaches the speaker on its input, so it can never turn into an option.
  EXPECT_FALSE(SpokenMp3("--help").empty());
  EXPECT_FALSE(SpokenMp3("-w /tmp/x").empty());
}

}  // namespace
}  // namespace lanling::standin
