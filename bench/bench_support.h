// What the payment benchmarks share: a scratch data folder and a player that stops the clock.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "payment/media_player.h"
#include "support/settings/program_paths.h"

namespace lanling::bench {

// A fresh folder that is the program's data folder while it lives.
class ScratchDir final {
 public:
  ScratchDir() {
    std::string name = (TempDirectory() / "lanling-bench-XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
    OverrideProgramDirectory(path_);
  }
  ~ScratchDir() {
    OverrideProgramDirectory({});
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Stops the clock at the play call, the moment the shop owner would start to hear the amount.
class StopwatchPlayer final : public MediaPlayer {
 public:
  using Clock = std::chrono::steady_clock;
  void PlayFile(const std::filesystem::path& path) override {
    played_at = Clock::now();
    benchmark::DoNotOptimize(path.c_str());
  }
  std::atomic<Clock::time_point> played_at{};
};

}  // namespace lanling::bench
