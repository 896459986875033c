// Voice output: a sentence goes to the speech service (a token request, then a synthesis
// request), and the MP3 that comes back is played by the main window's media player.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "payment/announcement_queue.h"
#include "payment/local_voice.h"
#include "payment/media_player.h"
#include "support/settings/atomic_file.h"
#include "support/settings/installation_settings.h"

namespace lanling {

// The speaker number every sentence of the program uses.
inline constexpr int kSpeaker = 4;

// A sentence whose audio is being made; Play waits for it and hands it to the player.
class PreparedSpeech {
 public:
  virtual ~PreparedSpeech() = default;
  virtual void Play() = 0;
};

// Whatever speaks a sentence; SpeechClient is the real one.
class SpeechOutput {
 public:
  virtual ~SpeechOutput() = default;
  // `text` is GBK. Returns once the service has answered; the sentence is heard after those
  // already waiting.
  virtual void SpeakText(std::string_view text, int speaker) = 0;
  // A window's notice: heard at once, cutting off what is playing. Spoken like any other
  // sentence by default.
  virtual void SpeakNotice(std::string_view text, int speaker) { SpeakText(text, speaker); }
  // Starts making the audio of `text` now, so that other work can overlap the requests. The
  // default starts nothing and speaks when played.
  [[nodiscard]] virtual std::unique_ptr<PreparedSpeech> Prepare(std::string text, int speaker);
  // Readies the first sentence (the client fetches its token); nothing by default.
  virtual void Prefetch(std::stop_token /*stop*/) {}
};

// Talks to the speech service the installation names. One instance serves every caller: calls
// may overlap, and their sentences are heard one after another in the order their audio came.
//
// The token is fetched once and kept in memory only (never written anywhere) until shortly
// before the lifetime the token service gave it; a synthesis refused for the kept token fetches
// a new one and tries once more.
class SpeechClient final : public SpeechOutput {
 public:
  using Clock = std::chrono::steady_clock;

  // MP3 files are written into `audio_directory`. `now` tells the time for the token's lifetime
  // and for how long a sentence has waited to be heard. With `local_voice`, a sentence the
  // service does not speak is spoken without it.
  SpeechClient(const InstallationSettings& installation, MediaPlayer& player,
               std::filesystem::path audio_directory,
               std::function<Clock::time_point()> now = Clock::now,
               std::optional<LocalVoiceSettings> local_voice = std::nullopt);
  // Ends the synthesis lane; sentences still waiting in it get no audio.
  ~SpeechClient() override;
  SpeechClient(const SpeechClient&) = delete;
  SpeechClient& operator=(const SpeechClient&) = delete;

  void SpeakText(std::string_view text, int speaker) override;
  void SpeakNotice(std::string_view text, int speaker) override;
  // The requests run on the client's synthesis lane, one long-lived thread whose connections
  // stay warm from one sentence to the next, and watch the caller's worker stop.
  [[nodiscard]] std::unique_ptr<PreparedSpeech> Prepare(std::string text, int speaker) override;
  void Prefetch(std::stop_token stop) override;

  // The audio of `text`: the service's, or when it gave none the local voice's; nothing when
  // neither speaks it or `stop` came first.
  [[nodiscard]] std::optional<std::string> Synthesize(std::string_view text, int speaker,
                                                      std::stop_token stop);
  // The local voice, when the client was given one.
  [[nodiscard]] LocalVoice* local_voice() { return local_voice_.get(); }
  // Writes the audio into a new file of ours and queues it for the player.
  void PlayAudio(std::string_view audio, SpeechTurn turn = SpeechTurn::kInOrder);

 private:
  struct Token {
    std::string value;
    bool kept = false;  // came from memory rather than a request just made
  };
  // The service's audio of `text`, or nothing when it gave none.
  [[nodiscard]] std::optional<std::string> FromService(std::string_view text, int speaker,
                                                       std::stop_token stop);
  [[nodiscard]] Token GetToken(std::stop_token stop);
  [[nodiscard]] std::string FetchToken(std::stop_token stop);
  void ForgetToken(const std::string& token);
  void RunLane(std::stop_token lane_stop);

  struct Job {
    std::string text;
    int speaker = 0;
    std::stop_token stop;
    std::promise<std::optional<std::string>> audio;
  };

  std::string token_url_;
  std::string synthesis_host_;
  std::filesystem::path audio_directory_;
  std::function<Clock::time_point()> now_;

  std::mutex token_mutex_;
  std::string token_;
  Clock::time_point renew_at_{};

  AnnouncementQueue queue_;

  // Fetches its parts from the service on a thread of its own: goes before the members above.
  std::unique_ptr<LocalVoice> local_voice_;

  std::mutex lane_mutex_;
  std::condition_variable_any lane_changed_;
  std::deque<Job> lane_jobs_;
  // Last: stopped and joined before the members it uses go.
  std::jthread lane_;
};

// Opens `path` for writing as a new file only its owner may read; invalid, with errno set, when
// anything (a file, a link) already has that name.
[[nodiscard]] UniqueFd CreateAudioFileAt(const std::filesystem::path& path);

// Removes the MP3 files of ours that an earlier run left in `audio_directory` (the last one it
// played, or all of them after a crash): regular files of this user named like ours.
void RemoveLeftoverAudio(const std::filesystem::path& audio_directory);

// The payment sentence: the head (key 头), the amount in words, the tail (key 尾), read from
// sz.ini for every payment.
[[nodiscard]] std::string PaymentSentence(std::string_view amount);

// Speaks the payment sentence of `amount`.
void AnnouncePayment(SpeechOutput& speech, std::string_view amount);

}  // namespace lanling
