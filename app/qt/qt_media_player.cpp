#include "app/qt/qt_media_player.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace lanling::gui {
namespace {

constexpr int kSampleRate = 44100;
constexpr int kBytesPerSecond = kSampleRate * 2;  // mono, 16 bits
// What the stream holds ahead of the speaker: the delay from a decoded sample to its sound.
constexpr int kStreamBufferMs = 200;
// Quiet after the last sentence before the stream closes, which also lets the sentence's end
// leave the stream before it goes.
constexpr int kCloseAfterQuietMs = 2000;

QAudioFormat StreamFormat() {
  QAudioFormat format;
  format.setSampleRate(kSampleRate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

void Log(const char* what, const QString& file) {
  // The wall-clock time lets a script match a line with a payment's delivery.
  std::fprintf(stderr, "lanling: player: %s %s at %lld\n", what, file.toLocal8Bit().constData(),
               static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
}

// What the audio stream reads: the decoded sentence while there is one, silence otherwise, so
// the stream never runs dry and never has to start again within a run of sentences.
class Feed final : public QIODevice {
 public:
  void Append(const char* data, qsizetype size) { pending_.append(data, size); }
  void Clear() { pending_.clear(); }
  [[nodiscard]] bool Empty() const { return pending_.isEmpty(); }
  [[nodiscard]] qint64 quiet_bytes() const { return quiet_bytes_; }
  // Called after every read with how many bytes of sound it took.
  std::function<void(qint64)> on_read;

  [[nodiscard]] bool isSequential() const override { return true; }
  [[nodiscard]] qint64 bytesAvailable() const override {
    return std::max<qint64>(pending_.size(), kBytesPerSecond) + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* data, qint64 max_size) override {
    // Whole samples only, so that the stream never shifts by a byte.
    max_size &= ~qint64{1};
    const qint64 sound = std::min<qint64>(max_size, pending_.size());
    std::memcpy(data, pending_.constData(), static_cast<std::size_t>(sound));
    pending_.remove(0, static_cast<qsizetype>(sound));
    std::memset(data + sound, 0, static_cast<std::size_t>(max_size - sound));
    quiet_bytes_ = sound > 0 ? max_size - sound : quiet_bytes_ + max_size;
    if (on_read) on_read(sound);
    return max_size;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray pending_;
  qint64 quiet_bytes_ = 0;
};

}  // namespace

class QtMediaPlayer::Engine final : public QObject {
 public:
  explicit Engine(QObject* parent) : QObject(parent), format_(StreamFormat()) {
    feed_.on_read = [this](qint64 sound) { AfterRead(sound); };
  }

  ~Engine() override {
    DropDecoder();
    if (sink_) sink_->stop();
  }

  void Play(const QString& file, std::function<void()> finished) {
    Cut();
    clip_ = Clip{QFileInfo(file).fileName(), std::move(finished)};
    decoder_ = std::make_unique<QAudioDecoder>();
    decoder_->setAudioFormat(format_);
    connect(decoder_.get(), &QAudioDecoder::bufferReady, this, &Engine::TakeBuffer);
    connect(decoder_.get(), &QAudioDecoder::finished, this, [this] { DecodingEnded(); });
    connect(decoder_.get(), qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), this,
            [this](QAudioDecoder::Error) {
              std::fprintf(stderr, "lanling: player: %s\n",
                           decoder_->errorString().toLocal8Bit().constData());
              DecodingEnded();
            });
    decoder_->setSource(QUrl::fromLocalFile(file));
    decoder_->start();
  }

 private:
  struct Clip {
    QString name;
    std::function<void()> finished;
    bool decoded = false;
    bool heard = false;
  };

  void TakeBuffer() {
    const QAudioBuffer buffer = decoder_->read();
    if (!clip_ || !buffer.isValid()) return;
    if (buffer.format() != format_) {
      std::fprintf(stderr, "lanling: player: %s decodes to an unexpected format\n",
                   clip_->name.toLocal8Bit().constData());
      return;
    }
    feed_.Append(buffer.constData<char>(), buffer.byteCount());
    OpenStream();
  }

  void DecodingEnded() {
    if (!clip_) return;
    clip_->decoded = true;
    if (!StreamRunning()) feed_.Clear();
    // Nothing left to hear: the stream had it all, or there is no stream to hear it through.
    if (feed_.Empty() || !StreamRunning()) End();
  }

  void AfterRead(qint64 sound) {
    if (clip_ && sound > 0 && !clip_->heard) {
      clip_->heard = true;
      Log("playing", clip_->name);
    }
    if (clip_ && clip_->decoded && feed_.Empty()) {
      End();
    } else if (!clip_ &&
               feed_.quiet_bytes() >= qint64{kBytesPerSecond} * kCloseAfterQuietMs / 1000) {
      // Not from inside the stream's own read.
      QTimer::singleShot(0, this, [this] {
        if (!clip_ && sink_) CloseStream();
      });
    }
  }

  [[nodiscard]] bool StreamRunning() const {
    return sink_ && sink_->state() != QAudio::StoppedState;
  }

  void OpenStream() {
    if (StreamRunning()) return;
    CloseStream();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return;  // no sound server: the sentence passes unheard
    sink_ = std::make_unique<QAudioSink>(device, format_);
    sink_->setBufferSize(kBytesPerSecond * kStreamBufferMs / 1000);
    connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
      if (state != QAudio::StoppedState || sink_->error() == QAudio::NoError) return;
      std::fprintf(stderr, "lanling: player: the audio stream stopped (error %d)\n",
                   static_cast<int>(sink_->error()));
      feed_.Clear();
      if (clip_ && clip_->decoded) End();
    });
    feed_.open(QIODevice::ReadOnly);
    sink_->start(&feed_);
  }

  void CloseStream() {
    if (sink_) {
      sink_->disconnect(this);
      sink_->stop();
      sink_.reset();
    }
    feed_.close();
  }

  void DropDecoder() {
    if (!decoder_) return;
    decoder_->disconnect(this);
    decoder_->stop();
    // Not from inside its own signal; a child, so that it goes with the engine at the latest.
    QAudioDecoder* decoder = decoder_.release();
    decoder->setParent(this);
    decoder->deleteLater();
  }

  // The sentence playing now stops where it is.
  void Cut() {
    feed_.Clear();
    End();
  }

  void End() {
    DropDecoder();
    if (!clip_) return;
    std::function<void()> finished = std::move(clip_->finished);
    clip_.reset();
    if (finished) finished();
  }

  const QAudioFormat format_;
  Feed feed_;
  std::unique_ptr<QAudioSink> sink_;
  std::unique_ptr<QAudioDecoder> decoder_;
  std::optional<Clip> clip_;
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

void QtMediaPlayer::PlayFile(const std::filesystem::path& path, std::function<void()> finished) {
  QMetaObject::invokeMethod(
      home_,
      [this, file = QFile::decodeName(path.c_str()), finished = std::move(finished)]() mutable {
        if (engine_ == nullptr) engine_ = new Engine(home_);
        engine_->Play(file, std::move(finished));
      },
      Qt::QueuedConnection);
}

}  // namespace lanling::gui
