// A speech service's reply read as MP3 audio frames. Whatever is kept must read back as frames of
// one format, and two such streams joined must read as one stream through the seam: that is what
// lets the kept parts of a sentence play as one file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "payment/mp3_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lanling::fuzz::Require;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::optional<lanling::Mp3Audio> audio = lanling::Mp3AudioFrames(file);
  if (!audio) return 0;
  Require(audio->frame_count > 0 && audio->frames.size() <= file.size(),
          "the audio is frames of what was given");
  Require(static_cast<unsigned char>(audio->frames[0]) == 0xFF, "the audio starts at a frame");

  lanling::Mp3Audio joined = *audio;
  Require(lanling::AppendMp3(joined, *audio), "a stream joins one of its own format");
  const std::optional<lanling::Mp3Audio> again = lanling::Mp3AudioFrames(joined.frames);
  Require(again.has_value() && again->sample_rate == audio->sample_rate &&
              again->channels == audio->channels,
          "joined audio reads as one format");
  // Only the very first frame may be taken for an encoder's information frame on reading again.
  Require(again->frame_count + 1 >= joined.frame_count && again->frame_count <= joined.frame_count,
          "joined audio reads through the seam");
  return 0;
}
