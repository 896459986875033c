// The main window's media player, as the speech client sees it.
#pragma once

#include <filesystem>

namespace lanling {

class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;
  // Closes the file playing now (its sound stops), opens `path` and starts playing it from the
  // beginning. Returns at once; playback runs on by itself. Callable from any thread.
  virtual void PlayFile(const std::filesystem::path& path) = 0;
};

}  // namespace lanling
