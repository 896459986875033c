// The voice of the counter when the speech service cannot speak: the payment sentence put
// together from parts the service said earlier (kept on disk in the shop's voice), and where no
// such parts are kept, a synthesiser on this computer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "payment/mp3_stream.h"

namespace lanling {

// What makes the payment sentence sound the way the shop chose: the speaker and the texts said
// around the amount (GBK).
struct Voice {
  int speaker = 0;
  std::string head;
  std::string tail;
  bool operator==(const Voice&) const = default;
};

// The head (key 头) and tail (key 尾) as sz.ini holds them now, with `speaker`.
[[nodiscard]] Voice ShopVoice(int speaker);

// The folder of the kept parts inside the data folder.
inline constexpr std::string_view kVoiceCacheFolder = "语音缓存";

struct LocalVoiceSettings {
  // Where the parts are kept; empty keeps none.
  std::filesystem::path cache_directory;
  // The synthesiser program, given espeak-ng's options; empty: none.
  std::string synthesiser = "espeak-ng";
  std::chrono::milliseconds synthesiser_limit{10000};
};

class LocalVoice final {
 public:
  // How a part is fetched from the speech service: its audio, or nothing.
  using Fetch = std::function<std::optional<std::string>(std::string_view text, int speaker,
                                                         std::stop_token stop)>;

  LocalVoice(LocalVoiceSettings settings, Fetch fetch);
  // Ends a fetch under way.
  ~LocalVoice();
  LocalVoice(const LocalVoice&) = delete;
  LocalVoice& operator=(const LocalVoice&) = delete;

  // Audio of `sentence` (GBK) without the service: the kept parts when they say it whole,
  // otherwise the synthesiser's; nothing when neither can. An MP3 or a WAV file's bytes.
  [[nodiscard]] std::optional<std::string> Speak(std::string_view sentence, int speaker,
                                                 std::stop_token stop);
  [[nodiscard]] std::optional<std::string> FromParts(std::string_view sentence, int speaker);
  [[nodiscard]] std::optional<std::string> FromSynthesiser(std::string_view sentence,
                                                           std::stop_token stop) const;

  // The service has just answered: the parts of the voice sz.ini names now are fetched on a
  // thread of their own where any is missing. Returns at once.
  void ServiceWorks(int speaker);

  // True when every part of `voice` is kept.
  [[nodiscard]] bool Keeps(const Voice& voice);

 private:
  struct Part {
    std::string key;   // also the file name's stem
    std::string text;  // GBK; empty for an empty head or tail, which needs no audio
  };
  [[nodiscard]] static std::vector<Part> PartsOf(const Voice& voice);
  [[nodiscard]] std::vector<Part> MissingLocked(const Voice& voice);
  void LoadLocked();
  // The index of the kept parts, and of `added_key` with them.
  [[nodiscard]] std::string IndexLocked(std::string_view added_key = {}) const;
  void WriteIndex(const std::string& index) const;
  void RunFetcher(std::stop_token stop);
  void FetchMissing(const Voice& voice, std::stop_token stop);

  const LocalVoiceSettings settings_;
  const Fetch fetch_;

  std::mutex mutex_;
  std::condition_variable_any wanted_changed_;
  bool loaded_ = false;
  // The voice the kept parts were made in, and those parts by key.
  Voice voice_;
  std::map<std::string, Mp3Audio> parts_;
  std::optional<int> wanted_speaker_;
  // Last: stopped and joined before the members it uses go.
  std::jthread fetcher_;
};

}  // namespace lanling
