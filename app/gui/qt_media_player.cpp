#include "app/gui/qt_media_player.h"

#include <QAudioOutput>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>
#include <cstdio>
#include <utility>

namespace lanling::gui {

class QtMediaPlayer::Engine final : public QObject {
 public:
  explicit Engine(QObject* parent) : QObject(parent) {
    player_.setAudioOutput(&output_);
    // What the player does goes to standard error: the one sign, outside the program, that an
    // announcement was heard.
    connect(&player_, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) {
              if (state != QMediaPlayer::PlayingState) return;
              // The wall-clock time lets a script measure from a payment's delivery to its sound.
              std::fprintf(
                  stderr, "lanling: player: playing %s at %lld\n",
                  QFileInfo(player_.source().toLocalFile()).fileName().toLocal8Bit().constData(),
                  static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            });
    connect(&player_, &QMediaPlayer::errorOccurred, this,
            [](QMediaPlayer::Error, const QString& message) {
              std::fprintf(stderr, "lanling: player: %s\n", message.toLocal8Bit().constData());
            });
  }

  void Play(const QString& file) {
    // A new source closes the file that was playing.
    player_.setSource(QUrl::fromLocalFile(file));
    player_.play();
  }

 private:
  QAudioOutput output_;
  QMediaPlayer player_;
};

QtMediaPlayer::QtMediaPlayer() : home_(new QObject) {
  thread_.setObjectName(QStringLiteral("player"));
  home_->moveToThread(&thread_);
  // The engine goes with its home, on its own thread, when the thread ends.
  QObject::connect(&thread_, &QThread::finished, home_, &QObject::deleteLater);
  thread_.start();
}

QtMediaPlayer::~QtMediaPlayer() {
  thread_.quit();
  thread_.wait();
}

void QtMediaPlayer::PlayFile(const std::filesystem::path& path) {
  {
    std::lock_guard lock(pending_mutex_);
    pending_ = QFile::decodeName(path.c_str());
  }
  QMetaObject::invokeMethod(
      home_,
      [this] {
        // Only the newest file is opened: one that a newer one replaced before its turn would be
        // closed at once anyway.
        QString file;
        {
          std::lock_guard lock(pending_mutex_);
          file = std::exchange(pending_, QString());
        }
        if (file.isEmpty()) return;
        if (engine_ == nullptr) engine_ = new Engine(home_);
        engine_->Play(file);
      },
      Qt::QueuedConnection);
}

}  // namespace lanling::gui
