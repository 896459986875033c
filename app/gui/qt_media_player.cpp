#include "app/gui/qt_media_player.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>

namespace lanling::gui {

QtMediaPlayer::QtMediaPlayer() {
  player_.setAudioOutput(&output_);
  // What the player does goes to standard error: the one sign, outside the program, that an
  // announcement was heard.
  connect(&player_, &QMediaPlayer::playbackStateChanged, this,
          [this](QMediaPlayer::PlaybackState state) {
            if (state != QMediaPlayer::PlayingState) return;
            // The wall-clock time lets a script measure from a payment's delivery to its sound.
            std::fprintf(stderr, "lanling: player: playing %s at %lld\n",
                         QFileInfo(player_.source().toLocalFile()).fileName().toLocal8Bit().constData(),
                         static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
          });
  connect(&player_, &QMediaPlayer::errorOccurred, this,
          [](QMediaPlayer::Error, const QString& message) {
            std::fprintf(stderr, "lanling: player: %s\n", message.toLocal8Bit().constData());
          });
}

void QtMediaPlayer::PlayFile(const std::filesystem::path& path) {
  const QString file = QFile::decodeName(path.c_str());
  QMetaObject::invokeMethod(
      this,
      [this, file] {
        // A new source closes the file that was playing.
        player_.setSource(QUrl::fromLocalFile(file));
        player_.play();
      },
      Qt::QueuedConnection);
}

}  // namespace lanling::gui
