// The order in which the program's sentences reach the one media player. A sentence waits for
// the one before it to end, so that none is cut off; a notice of a window cuts in instead, and
// what it interrupted is spoken again after it. A sentence left waiting for more than a minute
// is dropped with a line on standard error: after a long stall the shop hears the present, not
// a backlog.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "payment/media_player.h"

namespace lanling {

enum class SpeechTurn {
  kInOrder,  // after everything already waiting
  kCutIn,    // at once: stops what is playing, ahead of everything waiting
};

class AnnouncementQueue final {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kLongestWait{1};

  AnnouncementQueue(MediaPlayer& player, std::function<Clock::time_point()> now = Clock::now);
  // Removes the files still waiting; the player may still be playing its own.
  ~AnnouncementQueue();
  AnnouncementQueue(const AnnouncementQueue&) = delete;
  AnnouncementQueue& operator=(const AnnouncementQueue&) = delete;

  // Takes the audio file `path` over: it is removed once played or dropped.
  void Add(const std::filesystem::path& path, SpeechTurn turn);

 private:
  struct Entry {
    std::filesystem::path path;
    SpeechTurn turn = SpeechTurn::kInOrder;
    Clock::time_point added;
  };
  // Shared with the player's callbacks, which may outlive the queue.
  struct State {
    // Recursive: a player may report the end of a file from inside PlayFile, and every hand-over
    // happens under the lock so that the player sees files in the order decided here.
    std::recursive_mutex mutex;
    MediaPlayer* player = nullptr;
    std::function<Clock::time_point()> now;
    std::deque<Entry> waiting;
    std::optional<Entry> playing;
    std::uint64_t play_id = 0;  // of the file the player was handed last
  };

  static void PlayNext(const std::shared_ptr<State>& state);
  // False when the queue has gone.
  static bool Finished(const std::weak_ptr<State>& weak, std::uint64_t play_id);

  std::shared_ptr<State> state_;
};

}  // namespace lanling
