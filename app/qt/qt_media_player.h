// The media player on Qt Multimedia. PlayFile may be called from any thread and returns at once:
// the player lives on a thread of its own, because opening a file can keep the sound system
// busy for a second, and neither a worker nor the interface thread may wait for that.
//
// Files are decoded to PCM and written into one audio stream that stays open while sentences
// follow each other, with silence between them, and closes after a quiet spell. A media
// pipeline per file, as Qt's player builds it, runs on the system clock: every sample the sound
// server was not yet ready for when the clock started (a sink waking up, a new stream being set
// up) is dropped as late, and the first second of a sentence is lost. A stream that is written
// to loses nothing; it is merely heard as soon as the server can play it.
#pragma once

#include <QObject>
#include <QThread>
#include <filesystem>
#include <functional>

#include "payment/media_player.h"

namespace lanling::gui {

class QtMediaPlayer final : public MediaPlayer {
 public:
  QtMediaPlayer();
  ~QtMediaPlayer() override;
  QtMediaPlayer(const QtMediaPlayer&) = delete;
  QtMediaPlayer& operator=(const QtMediaPlayer&) = delete;

  void PlayFile(const std::filesystem::path& path, std::function<void()> finished) override;

 private:
  class Engine;

  QThread thread_;
  QObject* home_ = nullptr;   // lives on `thread_`, and with it the engine
  Engine* engine_ = nullptr;  // made on first use; touched on `thread_` only
};

}  // namespace lanling::gui
