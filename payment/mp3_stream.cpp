/*
 * Finds the MPEG audio frames in an MP3 file and joins such runs of frames. Mp3AudioFrames skips a
 * leading ID3v2 tag and looks for a first frame header confirmed by the frame after it. It then
 * copies consecutive frames while they keep the first frame's sample rate and channel count,
 * leaving out a Xing, Info or VBRI information frame at the start. ReadHeader decodes each
 * four-byte header into the frame's length and layout, and AppendMp3 adds one run to another of
 * the same format.
 */
#include "payment/mp3_stream.h"

#include <array>
#include <cstdint>

namespace lanling {
namespace {

struct FrameHeader {
  std::size_t length = 0;
  int sample_rate = 0;
  int channels = 0;
  std::size_t samples = 0;
  std::size_t side_info = 0;  // bytes between the header and the frame's main data (layer III)
};

// The order matches the header's two version bits, 0 to 3, so the cast in ReadHeader maps them
// directly.
enum class Version { k25, kReserved, k2, k1 };

std::uint8_t Byte(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

// Kilobits per second by [version 1 or 2][layer I, II, III][index].
constexpr std::array<std::array<std::array<int, 15>, 3>, 2> kBitrates{{
    {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}},
    {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}},
}};
// Indexed by the two rate bits; MPEG 2 halves these rates and MPEG 2.5 quarters them.
constexpr std::array<int, 3> kSampleRates{44100, 48000, 32000};

std::optional<FrameHeader> ReadHeader(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) return std::nullopt;
  const std::uint8_t b1 = Byte(bytes, at + 1);
  const std::uint8_t b2 = Byte(bytes, at + 2);
  const std::uint8_t b3 = Byte(bytes, at + 3);
  // This is the 11-bit frame sync: the whole first byte and the top three bits of the second byte
  // are set.
  if (Byte(bytes, at) != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;
  const auto version = static_cast<Version>((b1 >> 3) & 3);
  const int layer_bits = (b1 >> 1) & 3;  // 3: layer I, 2: II, 1: III
  const int bitrate_index = b2 >> 4;
  const int rate_index = (b2 >> 2) & 3;
  if (version == Version::kReserved || layer_bits == 0 || bitrate_index == 0 ||
      bitrate_index == 15 || rate_index == 3) {
    return std::nullopt;  // reserved values, or a free bitrate whose length cannot be told
  }
  const int layer = 4 - layer_bits;
  const bool mpeg1 = version == Version::k1;
  const int bitrate = kBitrates[mpeg1 ? 0 : 1][static_cast<std::size_t>(layer - 1)]
                               [static_cast<std::size_t>(bitrate_index)] *
                      1000;
  int sample_rate = kSampleRates[static_cast<std::size_t>(rate_index)];
  if (version == Version::k2) sample_rate /= 2;
  if (version == Version::k25) sample_rate /= 4;
  const int padding = (b2 >> 1) & 1;

  FrameHeader header;
  header.sample_rate = sample_rate;
  // Channel mode 3 is single channel.
  header.channels = (b3 >> 6) == 3 ? 1 : 2;
  if (layer == 1) {
    header.samples = 384;
    header.length = static_cast<std::size_t>((12 * bitrate / sample_rate + padding) * 4);
  } else {
    const bool half = layer == 3 && !mpeg1;
    header.samples = half ? 576 : 1152;
    // Example: MPEG 1 layer III at 128 kbps and 44100 Hz gives 144 × 128000 / 44100 = 417 bytes
    // after truncation, or 418 with padding.
    header.length = static_cast<std::size_t>((half ? 72 : 144) * bitrate / sample_rate + padding);
  }
  if (layer == 3) {
    header.side_info = mpeg1 ? (header.channels == 1 ? 17 : 32) : (header.channels == 1 ? 9 : 17);
  }
  const bool protected_by_crc = (b1 & 1) == 0;
  // The two CRC bytes follow the header, so they push the main data, and the Xing tag, further
  // out.
  if (protected_by_crc) header.side_info += 2;
  return header;
}

// An ID3v2 tag's whole length at the start of `bytes` (header, body and footer), else 0.
std::size_t Id3v2Length(std::string_view bytes) {
  if (bytes.size() < 10 || !bytes.starts_with("ID3")) return 0;
  std::size_t size = 0;
  // The size is four bytes of seven bits each: 00 00 02 01 gives 2 × 128 + 1 = 257, so 267 bytes
  // with the header.
  for (std::size_t i = 6; i < 10; ++i) size = (size << 7) | (Byte(bytes, i) & 0x7F);
  const bool footer = (Byte(bytes, 5) & 0x10) != 0;
  // A length past the file's end leaves the frame search with nothing to scan.
  return 10 + size + (footer ? 10 : 0);
}

bool IsInformationFrame(std::string_view frame, const FrameHeader& header) {
  const auto tag_at = [&](std::size_t at, std::string_view tag) {
    return frame.size() >= at + tag.size() && frame.substr(at, tag.size()) == tag;
  };
  // Xing or Info sits right after the header and side info; VBRI sits at a fixed 32 bytes past the
  // header.
  const std::size_t xing_at = 4 + header.side_info;
  return tag_at(xing_at, "Xing") || tag_at(xing_at, "Info") || tag_at(4 + 32, "VBRI");
}

}  // namespace

std::optional<Mp3Audio> Mp3AudioFrames(std::string_view file) {
  std::size_t at = Id3v2Length(file);
  // A stray byte before the first frame is skipped only where a second frame follows the first
  // one exactly, so that noise that looks like a header is not taken for audio.
  std::optional<FrameHeader> header;
  for (; at < file.size(); ++at) {
    header = ReadHeader(file, at);
    if (header && at + header->length <= file.size() &&
        (at + header->length == file.size() || ReadHeader(file, at + header->length))) {
      break;
    }
    header.reset();
  }
  if (!header) return std::nullopt;

  Mp3Audio audio;
  audio.sample_rate = header->sample_rate;
  audio.channels = header->channels;
  bool first = true;
  // Stops at the first byte that is not a header, or at a frame cut short; trailing bytes such as
  // an ID3v1 tag are left out.
  while (header && at + header->length <= file.size()) {
    // A change of format midway rejects the whole file rather than cutting it short.
    if (header->sample_rate != audio.sample_rate || header->channels != audio.channels) {
      return std::nullopt;
    }
    const std::string_view frame = file.substr(at, header->length);
    // Only the first frame may be taken as an information frame; it is neither copied nor counted
    // in frames or samples.
    if (!first || !IsInformationFrame(frame, *header)) {
      audio.frames.append(frame);
      ++audio.frame_count;
      audio.samples += header->samples;
    }
    first = false;
    at += header->length;
    header = ReadHeader(file, at);
  }
  // A file holding only an information frame yields nothing.
  if (audio.frame_count == 0) return std::nullopt;
  return audio;
}

// An empty run takes the format of the run added to it. A run of another format is refused and
// leaves audio as it was.
bool AppendMp3(Mp3Audio& audio, const Mp3Audio& more) {
  if (audio.frame_count != 0 &&
      (audio.sample_rate != more.sample_rate || audio.channels != more.channels)) {
    return false;
  }
  if (audio.frame_count == 0) {
    audio.sample_rate = more.sample_rate;
    audio.channels = more.channels;
  }
  audio.frames += more.frames;
  audio.frame_count += more.frame_count;
  audio.samples += more.samples;
  return true;
}

}  // namespace lanling
