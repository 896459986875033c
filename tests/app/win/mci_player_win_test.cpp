// The MCI player under Wine: every file's `finished` comes exactly once, whether the file plays
// to its end, is cut off by the next one or by the player's end, or cannot be opened at all.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/win/mci_player.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"

namespace lanling::win {
namespace {

namespace fs = std::filesystem;
using lanling::testing::WaitUntil;

void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int at = 0; at < bytes; ++at) out += static_cast<char>((value >> (8 * at)) & 0xFF);
}

// A mono 16-bit 8 kHz tone of `milliseconds`.
fs::path WriteTone(const fs::path& folder, const std::string& name, int milliseconds) {
  constexpr std::uint32_t kRate = 8000;
  const std::uint32_t samples = kRate * static_cast<std::uint32_t>(milliseconds) / 1000;
  std::string wav = "RIFF";
  PutLe(wav, 36 + samples * 2, 4);
  wav += "WAVEfmt ";
  PutLe(wav, 16, 4);
  PutLe(wav, 1, 2);  // PCM
  PutLe(wav, 1, 2);  // mono
  PutLe(wav, kRate, 4);
  PutLe(wav, kRate * 2, 4);
  PutLe(wav, 2, 2);
  PutLe(wav, 16, 2);
  wav += "data";
  PutLe(wav, samples * 2, 4);
  for (std::uint32_t at = 0; at < samples; ++at) {
    const double value = 8000.0 * std::sin(2.0 * 3.14159265 * 440.0 * at / kRate);
    PutLe(wav, static_cast<std::uint32_t>(static_cast<std::int16_t>(value)), 2);
  }
  const fs::path path = folder / name;
  std::ofstream(path, std::ios::binary) << wav;
  return path;
}

class MciPlayerTest : public ::testing::Test {
 protected:
  lanling::testing::TempDir temp_;
  const fs::path& folder_ = temp_.path();
};

TEST_F(MciPlayerTest, EveryFileEndsExactlyOnce) {
  const fs::path short_tone = WriteTone(folder_, "short.wav", 200);
  const fs::path long_tone = WriteTone(folder_, "long.wav", 60000);
  auto missing = std::make_shared<std::atomic<int>>(0);
  auto cut = std::make_shared<std::atomic<int>>(0);
  auto whole = std::make_shared<std::atomic<int>>(0);
  auto last = std::make_shared<std::atomic<int>>(0);
  {
    MciPlayer player;
    // A file that is not there ends at once, so the queue above never waits for it.
    player.PlayFile(folder_ / "missing.mp3", [missing] { ++*missing; });
    ASSERT_TRUE(WaitUntil([&] { return *missing == 1; }));

    // A long sentence is cut off by the next one: its end comes when the next opens, a minute
    // before it would have ended by itself.
    player.PlayFile(long_tone, [cut] { ++*cut; });
    player.PlayFile(short_tone, [whole] { ++*whole; });
    ASSERT_TRUE(WaitUntil([&] { return *cut == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return *whole == 1; }));

    // The player's end cuts off what plays.
    player.PlayFile(long_tone, [last] { ++*last; });
  }
  EXPECT_EQ(*missing, 1);
  EXPECT_EQ(*cut, 1);
  EXPECT_EQ(*whole, 1);
  EXPECT_EQ(*last, 1);
}

TEST_F(MciPlayerTest, FilesInTurnEachEndOnce) {
  constexpr int kFiles = 3;
  auto ended = std::make_shared<std::array<std::atomic<int>, kFiles>>();
  {
    MciPlayer player;
    for (int at = 0; at < kFiles; ++at) {
      const fs::path tone = WriteTone(folder_, "tone" + std::to_string(at) + ".wav", 150);
      player.PlayFile(tone, [ended, at] { ++(*ended)[static_cast<std::size_t>(at)]; });
      // Each plays to its end before the next is given, as the announcement queue does it.
      ASSERT_TRUE(WaitUntil([&] { return (*ended)[static_cast<std::size_t>(at)] == 1; }));
    }
  }
  for (const auto& count : *ended) EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace lanling::win
