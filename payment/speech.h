// Voice output: a sentence goes to the speech service (a token request, then a synthesis
// request), and the MP3 that comes back is played by the main window's media player.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "payment/media_player.h"
#include "support/settings/installation_settings.h"

namespace lanling {

// The speaker number every sentence of the program uses.
inline constexpr int kSpeaker = 4;

// Whatever speaks a sentence; SpeechClient is the real one.
class SpeechOutput {
 public:
  virtual ~SpeechOutput() = default;
  // `text` is GBK. Returns once the service has answered; playback runs on by itself.
  virtual void SpeakText(std::string_view text, int speaker) = 0;
};

// Talks to the speech service the installation names. One instance serves every caller: calls
// may overlap, and whichever hands its file to the player last is heard.
class SpeechClient final : public SpeechOutput {
 public:
  // MP3 files are written into `audio_directory`.
  SpeechClient(const InstallationSettings& installation, MediaPlayer& player,
               std::filesystem::path audio_directory);
  ~SpeechClient() override = default;
  SpeechClient(const SpeechClient&) = delete;
  SpeechClient& operator=(const SpeechClient&) = delete;

  void SpeakText(std::string_view text, int speaker) override;

 private:
  [[nodiscard]] std::string FetchToken() const;
  void Play(const std::filesystem::path& path);

  std::string token_url_;
  std::string synthesis_host_;
  MediaPlayer& player_;
  std::filesystem::path audio_directory_;
  std::mutex player_mutex_;
  // The newest file the player was given: it may still be playing, so it stays until the
  // player has moved on to the next one.
  std::filesystem::path playing_;
};

// Removes the MP3 files of ours that an earlier run left in `audio_directory` (the last one it
// played, or all of them after a crash): regular files of this user named like ours.
void RemoveLeftoverAudio(const std::filesystem::path& audio_directory);

// The payment sentence: the head (key 头), the amount in words, the tail (key 尾), read from
// sz.ini for every payment.
[[nodiscard]] std::string PaymentSentence(std::string_view amount);

// Speaks the payment sentence of `amount`.
void AnnouncePayment(SpeechOutput& speech, std::string_view amount);

}  // namespace lanling
