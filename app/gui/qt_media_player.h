// The media player on Qt Multimedia. PlayFile may be called from any thread: it posts the file to
// the interface thread and returns at once, never waiting for it.
#pragma once

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QObject>
#include <filesystem>

#include "payment/media_player.h"

namespace lanling::gui {

class QtMediaPlayer final : public QObject, public MediaPlayer {
 public:
  QtMediaPlayer();
  void PlayFile(const std::filesystem::path& path) override;

 private:
  QAudioOutput output_;
  QMediaPlayer player_;
};

}  // namespace lanling::gui
