// MP3 frames that carry a mark a test can read back, so that a joined stream tells which
// frames it is made of and in what order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lanling::testing {

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, mono: 417 bytes a frame, audio data after 17 bytes of
// side information.
inline constexpr char kMpeg1Mono[] = "\xFF\xFB\x90\xC0";
// MPEG-2 layer III, 48 kbit/s, 22.05 kHz, mono: 156 bytes a frame.
inline constexpr char kMpeg2Mono[] = "\xFF\xF3\x60\xC4";
inline constexpr std::size_t kTaggedFrameBytes = 417;
inline constexpr std::size_t kTaggedFrameData = 4 + 17;

// A frame with `mark` (up to 300 bytes) where its audio data starts.
[[nodiscard]] inline std::string TaggedFrame(std::string_view mark,
                                             const char* header = kMpeg1Mono) {
  std::string frame(header, 4);
  frame.resize(header == kMpeg1Mono ? kTaggedFrameBytes : 156, '\0');
  frame.replace(kTaggedFrameData, mark.size(), mark);
  return frame;
}

// The marks of back-to-back MPEG-1 frames made by TaggedFrame.
[[nodiscard]] inline std::vector<std::string> FrameMarks(std::string_view frames) {
  std::vector<std::string> marks;
  for (std::size_t at = 0; at + kTaggedFrameBytes <= frames.size(); at += kTaggedFrameBytes) {
    const std::string_view data = frames.substr(at + kTaggedFrameData, 300);
    marks.emplace_back(data.substr(0, data.find('\0')));
  }
  return marks;
}

// An ID3v2 tag of 20 bytes' body.
[[nodiscard]] inline std::string Id3v2Tag() {
  return std::string("ID3\x04\x00\x00\x00\x00\x00\x14", 10) + std::string(20, 'T');
}

}  // namespace lanling::testing
