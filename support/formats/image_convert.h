// Image bytes in, image bytes out: decoding PNG, JPEG and BMP pictures into plain pixels and
// re-encoding them. Undecodable or oversized pictures fail cleanly; nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanling {

// Format codes of ConvertImage.
inline constexpr int kImageBmp = 1;
inline constexpr int kImageJpeg = 2;
inline constexpr int kImageGif = 3;
inline constexpr int kImageTiff = 4;
inline constexpr int kImagePng = 5;

// Pictures above this many pixels are refused before any pixel memory is taken.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 25;

// An account's avatar is a small square (132 x 132 from the web service); this leaves room for
// any avatar while a picture that only claims to be one cannot cost more than a few megabytes.
inline constexpr std::uint64_t kMaxAvatarPixels = 1024 * 1024;

// Decoded pixels: 8-bit R, G, B, A per pixel, rows top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes a PNG, JPEG or BMP picture (told apart by its signature). A picture above `max_pixels`
// (never more than kMaxImagePixels) or one whose data ends early is refused.
[[nodiscard]] std::optional<RgbaImage> DecodeImage(std::string_view bytes,
                                                   std::uint64_t max_pixels = kMaxImagePixels);

// Paints the picture onto white, leaving it opaque.
void FlattenOntoWhite(RgbaImage& image);

// Encodes with one of the format codes; nullopt for a code this build cannot write.
[[nodiscard]] std::optional<std::string> EncodeImage(const RgbaImage& image, int format_code);

// Re-encodes `source` in the format of `format_code` (kImageBmp..kImagePng), flattened onto white
// first when `flatten`. The encoded bytes replace `result`; when `output_path` (GBK, blanks
// around it ignored) is not empty they are also written to that file. On any failure (fewer than
// 3 bytes, an undecodable, cut-short or oversized picture (see DecodeImage), a format this build
// cannot write, an unwritable file) the result is false and `result` keeps its old content.
// `source` may view `result` itself, so a picture can be converted in place.
bool ConvertImage(std::string_view source, int format_code, std::string_view output_path,
                  std::string& result, bool flatten = false,
                  std::uint64_t max_pixels = kMaxImagePixels);

}  // namespace lanling
