#include "payment/speech.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "payment/money_words.h"
#include "support/net/com_http_fetch.h"
#include "support/settings/atomic_file.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "support/text/text.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAudioPrefix = "baidu_yuyin_";
constexpr std::string_view kAudioSuffix = ".mp3";
constexpr std::size_t kAudioRandom = 8;

bool IsOurAudioName(std::string_view name) {
  if (name.size() != kAudioPrefix.size() + kAudioRandom + kAudioSuffix.size() ||
      !name.starts_with(kAudioPrefix) || !name.ends_with(kAudioSuffix)) {
    return false;
  }
  for (const char c : name.substr(kAudioPrefix.size(), kAudioRandom)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The temporary folder is shared with every user: a file is created new or not at all, never
// through a link someone planted, and only its owner can read what the shop hears.
UniqueFd CreateAudioFile(const fs::path& directory, fs::path& path) {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path = directory /
           (std::string(kAudioPrefix) + RandomAlnum(kAudioRandom) + std::string(kAudioSuffix));
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       S_IRUSR | S_IWUSR));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

// Writes the whole reply or nothing: a file cut short by a full disk would announce a
// truncated amount.
std::optional<fs::path> WriteAudio(const fs::path& directory, std::string_view bytes) {
  fs::path path;
  const UniqueFd fd = CreateAudioFile(directory, path);
  if (!fd.valid()) return std::nullopt;
  if (WriteAll(fd.get(), bytes)) return path;
  ::unlink(path.c_str());
  return std::nullopt;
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

  const std::optional<fs::path> path = WriteAudio(audio_directory_, audio);
  if (path) Play(*path);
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

void RemoveLeftoverAudio(const fs::path& audio_directory) {
  std::error_code error;
  const uid_t me = ::getuid();
  for (fs::directory_iterator it(audio_directory, error), end; !error && it != end;
       it.increment(error)) {
    if (!IsOurAudioName(it->path().filename().string())) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == me) {
      ::unlink(it->path().c_str());
    }
  }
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
