/*
 * Turns sentences into played audio. SpeechClient fetches a token, kept under token_mutex_ until
 * its renewal time, asks the synthesis service for audio, falls back to the local voice when it
 * has one, and writes each reply into a new private file queued for the player. Prepare hands the
 * synthesis to one lane thread started at first use and returns a PreparedSpeech whose Play waits
 * for the result. The destructor stops that lane and gives every job still waiting an empty
 * answer.
 */
#include "payment/speech.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <future>
#include <optional>
#include <system_error>
#include <utility>

#include "payment/money_words.h"
#include "support/net/com_http_fetch.h"
#include "support/runtime/worker_slot.h"
#include "support/settings/atomic_file.h"
#include "support/settings/file_system.h"
#include "support/settings/program_paths.h"
#include "support/text/text.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAudioPrefix = "baidu_yuyin_";
constexpr std::string_view kAudioSuffix = ".mp3";
// The local synthesiser's WAV: a player that goes by the name must not take it for an MP3.
constexpr std::string_view kWaveSuffix = ".wav";
// Names are the 12-character prefix, 8 random letters or digits, then the suffix: 12 + 8 + 4 = 24
// characters, the exact length IsOurAudioName checks back.
constexpr std::size_t kAudioRandom = 8;

std::string_view SuffixOf(std::string_view audio) {
  // WAV data begins with "RIFF"; anything else is named as MP3.
  return audio.starts_with("RIFF") ? kWaveSuffix : kAudioSuffix;
}

bool IsOurAudioName(std::string_view name) {
  // The suffix is taken from the name itself, and the length must then match it exactly.
  const std::string_view suffix = name.ends_with(kWaveSuffix) ? kWaveSuffix : kAudioSuffix;
  if (name.size() != kAudioPrefix.size() + kAudioRandom + suffix.size() ||
      !name.starts_with(kAudioPrefix) || !name.ends_with(suffix)) {
    return false;
  }
  for (const char c : name.substr(kAudioPrefix.size(), kAudioRandom)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

UniqueFd CreateAudioFile(const fs::path& directory, std::string_view suffix, fs::path& path) {
  constexpr int kAttempts = 16;
  // Only a name clash (EEXIST) tries another random name, at most 16 times; any other failure
  // returns the invalid fd at once, errno as CreateAudioFileAt left it.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path =
        directory / (std::string(kAudioPrefix) + RandomAlnum(kAudioRandom) + std::string(suffix));
    UniqueFd fd = CreateAudioFileAt(path);
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

// Writes the whole reply or nothing: a file cut short by a full disk would announce a
// truncated amount.
std::optional<fs::path> WriteAudio(const fs::path& directory, std::string_view bytes) {
  fs::path path;
  const UniqueFd fd = CreateAudioFile(directory, SuffixOf(bytes), path);
  if (!fd.valid()) return std::nullopt;
  if (WriteAll(fd.get(), bytes)) return path;
  std::error_code error;
  // A partly written file is removed, so the player never gets it.
  fs::remove(path, error);
  return std::nullopt;
}

// The non-negative integer after `"name":` in a JSON reply; nullopt when there is none.
std::optional<std::int64_t> JsonInteger(std::string_view reply, std::string_view name) {
  // The first place the quoted name appears anywhere in the reply is used.
  const std::string quoted = "\"" + std::string(name) + "\"";
  std::size_t at = reply.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  at += quoted.size();
  while (at < reply.size() && (reply[at] == ' ' || reply[at] == '\t')) ++at;
  if (at >= reply.size() || reply[at] != ':') return std::nullopt;
  ++at;
  while (at < reply.size() && (reply[at] == ' ' || reply[at] == '\t')) ++at;
  // Values above 2^40 are refused before they can overflow; a quoted or negative number gives
  // nullopt because no digit follows the colon.
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  std::int64_t value = 0;
  const std::size_t first = at;
  for (; at < reply.size() && reply[at] >= '0' && reply[at] <= '9'; ++at) {
    value = value * 10 + (reply[at] - '0');
    if (value > kLimit) return std::nullopt;
  }
  if (at == first) return std::nullopt;
  return value;
}

// The service's answer to a token it does not (or no longer) accept.
constexpr std::int64_t kTokenRefused = 502;

// Speaks when played: for outputs that cannot start early.
class DeferredSpeech final : public PreparedSpeech {
 public:
  DeferredSpeech(SpeechOutput& output, std::string text, int speaker)
      : output_(output), text_(std::move(text)), speaker_(speaker) {}
  // Both the synthesis and the queueing happen inside Play.
  void Play() override { output_.SpeakText(text_, speaker_); }

 private:
  SpeechOutput& output_;
  std::string text_;
  int speaker_;
};

class AsyncSpeech final : public PreparedSpeech {
 public:
  AsyncSpeech(SpeechClient& client, std::future<std::optional<std::string>> audio)
      : client_(client), audio_(std::move(audio)) {}
  void Play() override {
    // get() blocks until the lane has answered; an empty answer plays nothing.
    if (std::optional<std::string> audio = audio_.get()) client_.PlayAudio(*audio);
  }

 private:
  SpeechClient& client_;
  std::future<std::optional<std::string>> audio_;
};

}  // namespace

std::unique_ptr<PreparedSpeech> SpeechOutput::Prepare(std::string text, int speaker) {
  // Nothing starts now: the text is synthesised only when Play runs.
  return std::make_unique<DeferredSpeech>(*this, std::move(text), speaker);
}

SpeechClient::SpeechClient(const InstallationSettings& installation, MediaPlayer& player,
                           fs::path audio_directory, std::function<Clock::time_point()> now,
                           std::optional<LocalVoiceSettings> local_voice)
    : token_url_("https://" + installation.speech_token_host +
                 "/oauth/2.0/token?grant_type=client_credentials&client_id=" +
                 installation.speech_client_id +
                 "&client_secret=" + installation.speech_client_secret),
      synthesis_host_(installation.speech_host),
      audio_directory_(std::move(audio_directory)),
      now_(std::move(now)),
      queue_(player, now_) {
  // The local voice is given FromService rather than Synthesize, so its own requests never fall
  // back into the local voice.
  if (local_voice) {
    local_voice_ = std::make_unique<LocalVoice>(
        std::move(*local_voice), [this](std::string_view text, int speaker, std::stop_token stop) {
          return FromService(text, speaker, std::move(stop));
        });
  }
}

std::string SpeechClient::FetchToken(std::stop_token stop) {
  ComHttpFetchArgs args;
  args.stop = std::move(stop);
  // The reply is turned into GBK, then the token is cut out from between access_token":" and the
  // next quote.
  const std::string reply = Utf8ToGbk(ComHttpFetch(token_url_, args));
  std::string token = TextBetween(reply, "access_token\":\"", "\"");
  const std::optional<std::int64_t> lifetime_s = JsonInteger(reply, "expires_in");
  // Only a non-empty token with a positive lifetime is stored; otherwise the fetched value,
  // possibly empty, is still returned, and the next GetToken fetches again.
  if (!token.empty() && lifetime_s && *lifetime_s > 0) {
    // Renewed a little early, so that no request carries a token about to run out.
    const std::chrono::seconds lifetime(*lifetime_s);
    // expires_in 2592000 gives lifetime/10 = 259200 s, capped to 3600 s, so renewal comes an hour
    // early; expires_in 600 gives a 60 s margin.
    const std::chrono::seconds margin =
        std::min<std::chrono::seconds>(lifetime / 10, std::chrono::hours(1));
    std::lock_guard lock(token_mutex_);
    token_ = token;
    renew_at_ = now_() + lifetime - margin;
  }
  return token;
}

SpeechClient::Token SpeechClient::GetToken(std::stop_token stop) {
  {
    std::lock_guard lock(token_mutex_);
    // The lock is released before any network request, so a slow token fetch never holds the
    // mutex.
    if (!token_.empty() && now_() < renew_at_) return {token_, true};
  }
  return {FetchToken(std::move(stop)), false};
}

void SpeechClient::ForgetToken(const std::string& token) {
  std::lock_guard lock(token_mutex_);
  // Clears only if the stored token is still the refused one, so a newer token another caller
  // already fetched survives.
  if (token_ == token) token_.clear();
}

void SpeechClient::Prefetch(std::stop_token stop) { static_cast<void>(GetToken(std::move(stop))); }

std::optional<std::string> SpeechClient::Synthesize(std::string_view text, int speaker,
                                                    std::stop_token stop) {
  std::optional<std::string> audio = FromService(text, speaker, stop);
  if (!local_voice_) return audio;
  if (audio) {
    local_voice_->ServiceWorks(speaker);
    return audio;
  }
  // A stopped request does not fall back to the local voice.
  if (stop.stop_requested()) return std::nullopt;
  return local_voice_->Speak(text, speaker, std::move(stop));
}

std::optional<std::string> SpeechClient::FromService(std::string_view text, int speaker,
                                                     std::stop_token stop) {
  const std::string tex = UrlEncode(text, false, true);
  Token token = GetToken(stop);
  for (;;) {
    // A fresh random cuid goes with every request.
    const std::string url = "http://" + synthesis_host_ + "/text2audio?tex=" + tex +
                            "&tok=" + token.value + "&cuid=" + RandomAlnum(10) +
                            "&ctp=1&lan=zh&vol=5&per=" + std::to_string(speaker);
    std::string headers;
    ComHttpFetchArgs args;
    args.returned_headers = &headers;
    args.stop = stop;
    std::string audio = ComHttpFetch(url, args);
    // Only headers naming audio/mp3 mean audio; a refusal comes back as JSON carrying err_no.
    if (FindText(headers, "audio/mp3") != 0) return audio;
    // Only a kept token is worth replacing: one fetched just now would be refused again.
    if (!token.kept || JsonInteger(audio, "err_no") != kTokenRefused) return std::nullopt;
    ForgetToken(token.value);
    // The refetched token has kept false, so a second refusal leaves the loop with nullopt: at
    // most two requests.
    token = {FetchToken(stop), false};
  }
}

void SpeechClient::PlayAudio(std::string_view audio, SpeechTurn turn) {
  // Audio that cannot be written to a file is dropped without playing.
  if (const std::optional<fs::path> path = WriteAudio(audio_directory_, audio)) {
    queue_.Add(*path, turn);
  }
}

void SpeechClient::SpeakText(std::string_view text, int speaker) {
  // An empty stop token: the requests run until the service answers.
  if (const std::optional<std::string> audio = Synthesize(text, speaker, {})) PlayAudio(*audio);
}

void SpeechClient::SpeakNotice(std::string_view text, int speaker) {
  if (const std::optional<std::string> audio = Synthesize(text, speaker, {})) {
    // kCutIn lets a notice interrupt what is playing.
    PlayAudio(*audio, SpeechTurn::kCutIn);
  }
}

SpeechClient::~SpeechClient() {
  // Stopped and joined here, before lane_jobs_ is touched below, so the lane can no longer take or
  // answer a job.
  if (lane_.joinable()) {
    lane_.request_stop();
    lane_.join();
  }
  // A promise destroyed unanswered would make its future's get() throw, so each job still waiting
  // is answered with no audio instead.
  for (Job& job : lane_jobs_) job.audio.set_value(std::nullopt);
}

std::unique_ptr<PreparedSpeech> SpeechClient::Prepare(std::string text, int speaker) {
  // The requests leave the worker's thread but still end when the worker is stopped.
  Job job{std::move(text), speaker, CurrentStopToken(), {}};
  // The future is taken before the job is moved into the deque.
  std::future<std::optional<std::string>> audio = job.audio.get_future();
  {
    std::lock_guard lock(lane_mutex_);
    // The lane starts at the first Prepare and lives until the client goes.
    if (!lane_.joinable()) {
      try {
        lane_ = std::jthread([this](std::stop_token lane_stop) { RunLane(lane_stop); });
      } catch (const std::system_error&) {
        // No thread to be had: speak the usual way when played.
        return SpeechOutput::Prepare(std::move(job.text), speaker);
      }
    }
    lane_jobs_.push_back(std::move(job));
  }
  // Notified after the lock is released, so the woken lane does not block on it.
  lane_changed_.notify_all();
  return std::make_unique<AsyncSpeech>(*this, std::move(audio));
}

void SpeechClient::RunLane(std::stop_token lane_stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(lane_mutex_);
      // Once lane_stop is requested, the wait still returns true while jobs remain; these are
      // answered with no audio because either is already stopped. It returns false only when the
      // deque is empty.
      if (!lane_changed_.wait(lock, lane_stop, [&] { return !lane_jobs_.empty(); })) return;
      job = std::move(lane_jobs_.front());
      lane_jobs_.pop_front();
    }
    // The requests end when whoever asked stops, or when the client goes.
    std::stop_source either;
    // A stop_callback runs at once when its token is already stopped, so either is settled before
    // the check below.
    const std::stop_callback asker_stopped(job.stop, [&either] { either.request_stop(); });
    const std::stop_callback lane_stopped(lane_stop, [&either] { either.request_stop(); });
    job.audio.set_value(either.stop_requested()
                            ? std::nullopt
                            : Synthesize(job.text, job.speaker, either.get_token()));
  }
}

// The temporary folder is shared with every user: a file is created new or not at all, never
// through a link someone planted, and only its owner can read what the shop hears.
UniqueFd CreateAudioFileAt(const fs::path& path) { return CreatePrivateFile(path); }

void RemoveLeftoverAudio(const fs::path& audio_directory) {
  std::error_code error;
  // An error opening or advancing the directory ends the sweep without a word.
  for (fs::directory_iterator it(audio_directory, error), end; !error && it != end;
       it.increment(error)) {
    if (!IsOurAudioName(Utf8FromPath(it->path().filename()))) continue;
    if (IsOwnEntry(it->path(), EntryKind::kFile)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

std::string PaymentSentence(std::string_view amount) {
  const Voice voice = ShopVoice(kSpeaker);
  return voice.head + AmountToSpeech(amount) + voice.tail;
}

void AnnouncePayment(SpeechOutput& speech, std::string_view amount) {
  speech.SpeakText(PaymentSentence(amount), kSpeaker);
}

}  // namespace lanling
