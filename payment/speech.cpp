#include "payment/speech.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "payment/money_words.h"
#include "support/net/com_http_fetch.h"
#include "support/text/gbk.h"
#include "support/settings/settings_keys.h"
#include "support/text/text.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

// Writes the whole reply or nothing: a file cut short by a full disk would announce a
// truncated amount.
bool WriteAudio(const fs::path& path, std::string_view bytes) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (out) return true;
    }
  }
  std::error_code error;
  fs::remove(path, error);
  return false;
}

}  // namespace

SpeechClient::SpeechClient(const InstallationSettings& installation, MediaPlayer& player,
                           fs::path audio_directory)
    : token_url_("https://" + installation.speech_token_host +
                 "/oauth/2.0/token?grant_type=client_credentials&client_id=" +
                 installation.speech_client_id +
                 "&client_secret=" + installation.speech_client_secret),
      synthesis_host_(installation.speech_host),
      player_(player),
      audio_directory_(std::move(audio_directory)) {}

std::string SpeechClient::FetchToken() const {
  const std::string reply = Utf8ToGbk(ComHttpFetch(token_url_));
  return TextBetween(reply, "access_token\":\"", "\"");
}

void SpeechClient::SpeakText(std::string_view text, int speaker) {
  const std::string token = FetchToken();
  const std::string url = "http://" + synthesis_host_ +
                          "/text2audio?tex=" + UrlEncode(text, false, true) + "&tok=" + token +
                          "&cuid=" + RandomAlnum(10) +
                          "&ctp=1&lan=zh&vol=5&per=" + std::to_string(speaker);
  std::string headers;
  ComHttpFetchArgs args;
  args.returned_headers = &headers;
  const std::string audio = ComHttpFetch(url, args);
  if (FindText(headers, "audio/mp3") == 0) return;

  const fs::path path = audio_directory_ / ("baidu_yuyin_" + RandomAlnum(8) + ".mp3");
  if (!WriteAudio(path, audio)) return;
  Play(path);
}

void SpeechClient::Play(const fs::path& path) {
  std::lock_guard lock(player_mutex_);
  player_.PlayFile(path);
  // The player has let go of the previous file now; without this the temporary folder would
  // collect one file per payment for as long as the shop runs.
  if (!playing_.empty() && playing_ != path) {
    std::error_code error;
    fs::remove(playing_, error);
  }
  playing_ = path;
}

std::string PaymentSentence(std::string_view amount) {
  static const std::string head_default = Gbk(settings_text::kHeadDefault);
  static const std::string tail_default = Gbk(settings_text::kTailDefault);
  std::string sentence = ReadSetting(Setting::kHead, head_default);
  sentence += AmountToSpeech(amount);
  sentence += ReadSetting(Setting::kTail, tail_default);
  return sentence;
}

void AnnouncePayment(SpeechOutput& speech, std::string_view amount) {
  speech.SpeakText(PaymentSentence(amount), kSpeaker);
}

}  // namespace lanling
