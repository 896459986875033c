// The main window's media player, as the speech client sees it.
#pragma once

#include <filesystem>
#include <functional>

namespace lanling {

class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;
  // Closes the file playing now (its sound stops and its `finished` is called), opens `path` and
  // starts playing it from the beginning. Returns at once; playback runs on by itself, and
  // `finished` is called once, on any thread (inside this call too), when the sound has ended,
  // was cut off or could not be played.
  virtual void PlayFile(const std::filesystem::path& path, std::function<void()> finished) = 0;
};

}  // namespace lanling
