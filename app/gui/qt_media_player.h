// The media player on Qt Multimedia. PlayFile may be called from any thread and returns at once:
// the player lives on a thread of its own, because opening a file can keep the sound system
// busy for a second, and neither a worker nor the interface thread may wait for that.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <filesystem>
#include <mutex>

#include "payment/media_player.h"

namespace lanling::gui {

class QtMediaPlayer final : public MediaPlayer {
 public:
  QtMediaPlayer();
  ~QtMediaPlayer() override;
  QtMediaPlayer(const QtMediaPlayer&) = delete;
  QtMediaPlayer& operator=(const QtMediaPlayer&) = delete;

  void PlayFile(const std::filesystem::path& path) override;

 private:
  class Engine;

  QThread thread_;
  QObject* home_ = nullptr;   // lives on `thread_`, and with it the engine
  Engine* engine_ = nullptr;  // made on first use; touched on `thread_` only
  std::mutex pending_mutex_;
  QString pending_;  // the file to open next; empty when none waits
};

}  // namespace lanling::gui
