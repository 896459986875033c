// A media player that remembers every file it was asked to play, with the bytes the file held
// at that moment (empty when it did not exist).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "payment/media_player.h"

namespace lanling::testing {

class RecordingMediaPlayer final : public MediaPlayer {
 public:
  struct Played {
    std::filesystem::path path;
    bool existed = false;
    std::string bytes;
  };

  void PlayFile(const std::filesystem::path& path) override {
    Played played{path, std::filesystem::exists(path), {}};
    if (played.existed) {
      std::ifstream in(path, std::ios::binary);
      played.bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::lock_guard lock(mutex_);
    played_.push_back(std::move(played));
  }

  // Forgets what was played, so that a long run's heap shows the program, not this record.
  void Clear() {
    std::lock_guard lock(mutex_);
    played_ = {};
  }

  [[nodiscard]] std::vector<Played> played() const {
    std::lock_guard lock(mutex_);
    return played_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Played> played_;
};

}  // namespace lanling::testing
