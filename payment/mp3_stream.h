// The audio frames of an MP3 file, so that several files can be joined into one stream that
// plays through: tags and the encoder's information frame are left out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lanling {

struct Mp3Audio {
  std::string frames;  // whole frames, back to back
  int sample_rate = 0;
  int channels = 0;
  std::size_t frame_count = 0;
  std::size_t samples = 0;  // per channel, over all frames
};

// The MPEG audio frames of `file`: a leading ID3v2 tag, a first frame that only carries an
// encoder's information (Xing, Info or VBRI) and whatever follows the last whole frame (an ID3v1
// tag, a cut-off frame) are dropped. Nothing when no frame is found, or when the frames change
// their sample rate or channels (such a stream does not join).
[[nodiscard]] std::optional<Mp3Audio> Mp3AudioFrames(std::string_view file);

// Appends `more` to `audio`; false (and `audio` unchanged) when the two formats differ.
[[nodiscard]] bool AppendMp3(Mp3Audio& audio, const Mp3Audio& more);

}  // namespace lanling
