/*
 * Speaks a GBK payment sentence without the speech service. It either joins MP3 parts kept in a
 * cache folder (the head, one part per amount character, then the tail) or hands the sentence to a
 * synthesiser. ServiceWorks starts one background thread that fetches missing parts through the
 * Fetch callback. That thread writes each part file and then index.txt, which names the voice and
 * the kept parts. mutex_ guards voice_, parts_, loaded_ and wanted_speaker_; the methods ending in
 * Locked expect it held, and LoadLocked reads the cache from disk the first time any method needs
 * it.
 */
#include "payment/local_voice.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "payment/voice_synthesis.h"
#include "support/settings/atomic_file.h"
#include "support/settings/file_system.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "support/text/text.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

// ParseIndex rejects an index whose first line differs from kIndexFirstLine, so such a file counts
// as an empty cache.
constexpr std::string_view kIndexName = "index.txt";
constexpr std::string_view kIndexFirstLine = "lanling voice parts 1";
constexpr std::string_view kHeadKey = "head";
constexpr std::string_view kTailKey = "tail";
constexpr std::string_view kPartSuffix = ".mp3";

// Everything the amount words are made of (each one GBK character), and the 元 said after them.
const std::string& Vocabulary() {
  // Seventeen two-byte characters, so every scan of this text steps by two. PartsOf makes each one
  // a part, which with head and tail gives at most 19 parts.
  static const std::string words = Gbk("零一二三四五六七八九十百千万亿点元");
  return words;
}

bool InVocabulary(std::string_view character) {
  const std::string& words = Vocabulary();
  // Only even offsets are compared, so a match can never straddle the trail byte of one character
  // and the lead byte of the next.
  for (std::size_t at = 0; at + 2 <= words.size(); at += 2) {
    if (words.compare(at, 2, character) == 0) return true;
  }
  return false;
}

// The key must pass IsPartKey, or ParseIndex drops it on the next load and the part is fetched
// again.
std::string CharacterKey(std::string_view character) { return "c" + HexLower(character); }

// A key names a file in the folder: an index edited by hand must not reach outside it.
bool IsPartKey(std::string_view key) {
  // Only lowercase ASCII letters and digits are allowed, with no slash, dot or empty key, so the
  // key plus .mp3 stays a plain file name inside cache_directory.
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Returns nothing when the file cannot be opened or the read fails; an empty file gives an empty
// string.
std::optional<std::string> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

// The index names the voice first and then, one a line, the parts whose files are whole.
struct Index {
  Voice voice;
  std::vector<std::string> keys;
};

// Each later line is a name, one blank and a value. Unknown names and part keys that fail
// IsPartKey are skipped, and a repeated speaker, head or tail line overrides the earlier one. A
// missing or malformed speaker, head or tail rejects the whole index.
std::optional<Index> ParseIndex(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  if (!std::getline(lines, line) || line != kIndexFirstLine) return std::nullopt;
  Index index;
  bool speaker = false;
  std::optional<std::string> head;
  std::optional<std::string> tail;
  while (std::getline(lines, line)) {
    const std::size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (name == "speaker") {
      char* end = nullptr;
      const long number = std::strtol(value.c_str(), &end, 10);
      // value.empty() is checked because strtol reads an empty text as 0; the end check rejects
      // trailing bytes, as in 12x.
      if (value.empty() || *end != '\0' || number < 0 || number > 1000) return std::nullopt;
      index.voice.speaker = static_cast<int>(number);
      speaker = true;
    } else if (name == "head") {
      head = FromHexLower(value);
    } else if (name == "tail") {
      tail = FromHexLower(value);
    } else if (name == "part" && IsPartKey(value)) {
      index.keys.push_back(value);
    }
  }
  if (!speaker || !head || !tail) return std::nullopt;
  index.voice.head = *head;
  index.voice.tail = *tail;
  return index;
}

}  // namespace

// The two defaults are converted to GBK once, on the first call.
Voice ShopVoice(int speaker) {
  static const std::string head_default = Gbk(settings_text::kHeadDefault);
  static const std::string tail_default = Gbk(settings_text::kTailDefault);
  return {speaker, ReadSetting(Setting::kHead, head_default),
          ReadSetting(Setting::kTail, tail_default)};
}

LocalVoice::LocalVoice(LocalVoiceSettings settings, Fetch fetch)
    : settings_(std::move(settings)), fetch_(std::move(fetch)) {}

LocalVoice::~LocalVoice() = default;

// The synthesiser runs only when the kept parts cannot say the whole sentence.
std::optional<std::string> LocalVoice::Speak(std::string_view sentence, int speaker,
                                             std::stop_token stop) {
  if (std::optional<std::string> audio = FromParts(sentence, speaker)) return audio;
  return FromSynthesiser(sentence, std::move(stop));
}

// Example: for head H, tail T and the words 一二 between them, the parts keyed head,
// CharacterKey(一), CharacterKey(二) and tail are joined in that order. Any of these gives nothing,
// so the sentence falls to the synthesiser: a character outside the vocabulary, a part not kept, a
// speaker other than the kept voice's, or parts of differing format that AppendMp3 refuses.
std::optional<std::string> LocalVoice::FromParts(std::string_view sentence, int speaker) {
  std::lock_guard lock(mutex_);
  LoadLocked();
  const std::string& head = voice_.head;
  const std::string& tail = voice_.tail;
  // The length test keeps the substr below from underflowing when head and tail overlap. Head ab,
  // tail ba and sentence aba pass both prefix tests but are shorter than four bytes.
  if (voice_.speaker != speaker || sentence.size() < head.size() + tail.size() ||
      !sentence.starts_with(head) || !sentence.ends_with(tail)) {
    return std::nullopt;
  }
  Mp3Audio joined;
  const auto add = [&](const std::string& key) {
    const auto part = parts_.find(key);
    return part != parts_.end() && AppendMp3(joined, part->second);
  };
  // An empty head has no part and adds no audio.
  if (!head.empty() && !add(std::string(kHeadKey))) return std::nullopt;
  const std::string_view words =
      sentence.substr(head.size(), sentence.size() - head.size() - tail.size());
  // An odd byte count cannot consist of whole two-byte characters.
  if (words.size() % 2 != 0) return std::nullopt;
  for (std::size_t at = 0; at < words.size(); at += 2) {
    const std::string_view character = words.substr(at, 2);
    if (!InVocabulary(character) || !add(CharacterKey(character))) return std::nullopt;
  }
  if (!tail.empty() && !add(std::string(kTailKey))) return std::nullopt;
  // This is reached with no frames when head, words and tail are all empty. Only frame bytes are
  // returned, never an ID3 tag.
  if (joined.frame_count == 0) return std::nullopt;
  return std::move(joined.frames);
}

std::optional<std::string> LocalVoice::FromSynthesiser(std::string_view sentence,
                                                       std::stop_token stop) const {
  return SynthesiseSentence(sentence, settings_.synthesiser, settings_.synthesiser_limit,
                            std::move(stop));
}

// A newer call overwrites a request not yet taken, so the fetcher works on the latest speaker. The
// thread is started on the first successful call only and then lives as long as the object.
// Without a cache folder nothing is fetched.
void LocalVoice::ServiceWorks(int speaker) {
  if (settings_.cache_directory.empty()) return;
  {
    std::lock_guard lock(mutex_);
    wanted_speaker_ = speaker;
    if (!fetcher_.joinable()) {
      try {
        fetcher_ = std::jthread([this](std::stop_token stop) { RunFetcher(stop); });
      } catch (const std::system_error&) {
        wanted_speaker_.reset();  // no thread to be had: the next answer tries again
        return;
      }
    }
  }
  // Notified after the lock is released, so the woken fetcher does not block at once on mutex_. A
  // thread just started checks the request before it waits, so it misses nothing.
  wanted_changed_.notify_all();
}

// True only when the kept voice is exactly this one and none of its parts is missing.
bool LocalVoice::Keeps(const Voice& voice) {
  std::lock_guard lock(mutex_);
  LoadLocked();
  return voice_ == voice && MissingLocked(voice).empty();
}

// Head and tail come first, then the vocabulary in order; FetchMissing fetches in this same order.
std::vector<LocalVoice::Part> LocalVoice::PartsOf(const Voice& voice) {
  std::vector<Part> parts;
  if (!voice.head.empty()) parts.push_back({std::string(kHeadKey), voice.head});
  if (!voice.tail.empty()) parts.push_back({std::string(kTailKey), voice.tail});
  const std::string& words = Vocabulary();
  for (std::size_t at = 0; at + 2 <= words.size(); at += 2) {
    const std::string character = words.substr(at, 2);
    parts.push_back({CharacterKey(character), character});
  }
  return parts;
}

// When the kept voice differs, every part counts as missing, whatever parts_ holds.
std::vector<LocalVoice::Part> LocalVoice::MissingLocked(const Voice& voice) {
  std::vector<Part> missing;
  for (Part& part : PartsOf(voice)) {
    if (voice_ != voice || parts_.count(part.key) == 0) missing.push_back(std::move(part));
  }
  return missing;
}

// loaded_ is set before anything is read, so a missing or malformed index is never read twice. The
// cache then stays empty with a default voice until FetchMissing names one.
void LocalVoice::LoadLocked() {
  if (loaded_) return;
  loaded_ = true;
  if (settings_.cache_directory.empty()) return;
  const std::optional<std::string> text = ReadBytes(settings_.cache_directory / kIndexName);
  if (!text) return;
  const std::optional<Index> index = ParseIndex(*text);
  if (!index) return;
  voice_ = index->voice;
  // A part whose file is gone or spoilt counts as missing and is fetched again.
  for (const std::string& key : index->keys) {
    const std::optional<std::string> bytes =
        ReadBytes(settings_.cache_directory / (key + std::string(kPartSuffix)));
    if (!bytes) continue;
    // Only a file that parses as MP3 frames is kept.
    if (std::optional<Mp3Audio> audio = Mp3AudioFrames(*bytes)) parts_[key] = std::move(*audio);
  }
}

// parts_ is a map, so its keys come out sorted. added_key is for the part just written, which
// joins parts_ only after the index naming it is on disk.
std::string LocalVoice::IndexLocked(std::string_view added_key) const {
  std::string index(kIndexFirstLine);
  index += "\nspeaker " + std::to_string(voice_.speaker);
  index += "\nhead " + HexLower(voice_.head);
  index += "\ntail " + HexLower(voice_.tail);
  for (const auto& [key, audio] : parts_) index += "\npart " + key;
  if (!added_key.empty()) index += "\npart " + std::string(added_key);
  index += '\n';
  return index;
}

// Failures of both steps are ignored. The parts in memory keep working, and an index that was not
// replaced only means parts are fetched again after a restart.
void LocalVoice::WriteIndex(const std::string& index) const {
  std::error_code error;
  fs::create_directories(settings_.cache_directory, error);
  static_cast<void>(ReplaceFileAtomically(settings_.cache_directory / kIndexName, index, 0600));
}

void LocalVoice::RunFetcher(std::stop_token stop) {
  for (;;) {
    int speaker = 0;
    {
      std::unique_lock lock(mutex_);
      // wait returns false when a stop is requested, as the jthread's destructor does, with no
      // request pending; that ends the thread. Taking and clearing the request under the lock
      // folds all calls made during a round into one next round.
      if (!wanted_changed_.wait(lock, stop, [&] { return wanted_speaker_.has_value(); })) return;
      speaker = *wanted_speaker_;
      wanted_speaker_.reset();
    }
    // Read here rather than on the caller's thread: the payment that proved the service works
    // is not held up by the settings file.
    FetchMissing(ShopVoice(speaker), stop);
  }
}

// On a voice change the index is rewritten without parts before any part file is replaced. Then
// each missing part is fetched, written to disk, named in the index and only then added to parts_.
void LocalVoice::FetchMissing(const Voice& voice, std::stop_token stop) {
  std::vector<Part> missing;
  {
    std::unique_lock lock(mutex_);
    LoadLocked();
    if (voice_ != voice) {
      // The new voice is named before any part file is replaced, so that the index never
      // lists a part made in another voice.
      voice_ = voice;
      parts_.clear();
      const std::string index = IndexLocked();
      // The lock is dropped around the disk write so FromParts and Keeps are not held up. Only
      // this thread assigns voice_ once loaded_ is set, so nothing shifts meanwhile.
      lock.unlock();
      WriteIndex(index);
      lock.lock();
    }
    missing = MissingLocked(voice);
  }
  for (const Part& part : missing) {
    if (stop.stop_requested()) return;
    // The first refusal ends the round: a failing service is not asked for every part.
    const std::optional<std::string> bytes = fetch_(part.text, voice.speaker, stop);
    if (!bytes) return;
    // The answer must parse as MP3 frames before anything is written, so a bad answer never
    // replaces a part file.
    std::optional<Mp3Audio> audio = Mp3AudioFrames(*bytes);
    if (!audio) return;
    std::error_code error;
    fs::create_directories(settings_.cache_directory, error);
    // The file holds the bytes as received; LoadLocked parses them again on the next load.
    if (!ReplaceFileAtomically(settings_.cache_directory / (part.key + std::string(kPartSuffix)),
                               *bytes, 0600)) {
      return;
    }
    // On disk first: whoever sees the part kept may rely on a restart finding it too.
    std::string index;
    {
      std::lock_guard lock(mutex_);
      index = IndexLocked(part.key);
    }
    WriteIndex(index);
    std::lock_guard lock(mutex_);
    parts_[part.key] = std::move(*audio);
  }
}

}  // namespace lanling
