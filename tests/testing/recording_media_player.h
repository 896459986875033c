// A media player that remembers every file it was asked to play, with the bytes the file held
// at that moment (empty when it did not exist). Each file ends at once unless the player is told
// to hold it: then it plays until Finish, or until the next file cuts it off.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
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

  explicit RecordingMediaPlayer(bool hold = false) : hold_(hold) {}

  void PlayFile(const std::filesystem::path& path, std::function<void()> finished) override {
    Played played{path, std::filesystem::exists(path), {}};
    if (played.existed) {
      std::ifstream in(path, std::ios::binary);
      played.bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::function<void()> cut;
    {
      std::lock_guard lock(mutex_);
      played_.push_back(std::move(played));
      cut = std::exchange(playing_, hold_ ? std::move(finished) : nullptr);
    }
    // Called outside the lock: the caller may hand over the next file from inside.
    if (cut) cut();
    if (!hold_ && finished) finished();
  }

  // Ends the file playing now, as its sound would; false when none was playing.
  bool Finish() {
    std::function<void()> finished;
    {
      std::lock_guard lock(mutex_);
      finished = std::exchange(playing_, nullptr);
    }
    if (!finished) return false;
    finished();
    return true;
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
  const bool hold_;
  mutable std::mutex mutex_;
  std::vector<Played> played_;
  std::function<void()> playing_;  // the held file's end
};

}  // namespace lanling::testing
