/*
 * Converts pictures between formats through a single in-memory RGBA form. DecodeImage recognises
 * PNG, JPEG and BMP by their leading signature and decodes them, and EncodeImage writes BMP, GIF,
 * JPEG, TIFF or PNG from that form. PNG and JPEG go through libpng and libjpeg; BMP, TIFF and GIF
 * are read or written by hand. Each decoder and EncodeImage test SizeAllowed before any pixel
 * buffer is allocated. ConvertImage chains decoding, optional flattening onto white, encoding and
 * an optional file write.
 */
#include "support/formats/image_convert.h"

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "support/text/text.h"

namespace lanling {
namespace {

constexpr int kJpegQuality = 75;  // the usual encoder default when no quality is given

bool SizeAllowed(std::uint64_t width, std::uint64_t height,
                 std::uint64_t max_pixels = kMaxImagePixels) {
  // Widths and heights are at most 32 bits, so their product fits in 64 bits. A caller's
  // max_pixels can only lower kMaxImagePixels, never raise it.
  return width > 0 && height > 0 && width * height <= std::min(max_pixels, kMaxImagePixels);
}

std::size_t PixelBytes(const RgbaImage& image) {
  // Four bytes per pixel, in the order red, green, blue, alpha; for example, 3 by 2 pixels take 24
  // bytes.
  return std::size_t{image.width} * image.height * 4;
}

bool IsOpaque(const RgbaImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) return false;
  }
  return true;
}

std::vector<std::uint8_t> RgbPixels(const RgbaImage& image) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t{image.width} * image.height * 3);
  // Copies the first three bytes of each four, dropping alpha.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    rgb.insert(rgb.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i),
               image.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
  }
  return rgb;
}

std::uint32_t ReadLe(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  // Little-endian: the bytes 36 00 00 00 in hex read as 54. The caller keeps at plus size within
  // bytes.
  for (std::size_t i = 0; i < size; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

void PutLe(std::string& out, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// PNG through libpng's simplified interface, which keeps its own setjmp inside libpng.

struct PngImage {
  png_image image{};
  // libpng's simplified interface needs version set before any call; png_image_free releases
  // whatever reading or writing left behind.
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

std::optional<RgbaImage> DecodePng(std::string_view bytes, std::uint64_t max_pixels) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) {
    return std::nullopt;
  }
  if (!SizeAllowed(png.image.width, png.image.height, max_pixels)) return std::nullopt;
  // Set after the header is read, so libpng converts whatever the file holds into 8-bit RGBA.
  png.image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = png.image.width;
  out.height = png.image.height;
  out.pixels.resize(PixelBytes(out));
  // A row stride of 0 lets libpng derive the stride from width and format, which matches the
  // tightly packed pixels.
  if (!png_image_finish_read(&png.image, nullptr, out.pixels.data(), 0, nullptr)) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> EncodePng(const RgbaImage& image) {
  PngImage png;
  png.image.width = image.width;
  png.image.height = image.height;
  const bool opaque = IsOpaque(image);
  // A fully opaque picture is written as RGB, without the alpha bytes.
  png.image.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgb;
  const void* pixels = image.pixels.data();
  if (opaque) {
    rgb = RgbPixels(image);
    pixels = rgb.data();
  }
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only measures the size. The second writes into a string of
  // that size, which is then trimmed to the size actually written.
  if (!png_image_write_to_memory(&png.image, nullptr, &size, 0, pixels, 0, nullptr)) {
    return std::nullopt;
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, pixels, 0, nullptr)) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// ---------------------------------------------------------------------------------------------
// JPEG through libjpeg. Its errors leave by longjmp, so the functions that call setjmp create no
// object with a destructor after it; the pixels live in the caller's objects.

struct JpegError {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void JpegQuiet(j_common_ptr /*info*/) {}

// libjpeg fills in data that ends early (even the end marker) and only warns; a picture cut
// short is refused instead, before its missing rows cost any more time.
void JpegWarning(j_common_ptr info, int level) {
  const int code = info->err->msg_code;
  // A level below 0 marks a warning; every other warning stays silent.
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) JpegErrorExit(info);
}

void InstallJpegErrors(JpegError& error) {
  jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegErrorExit;
  error.manager.output_message = JpegQuiet;
  error.manager.emit_message = JpegWarning;
}

// Adobe writes CMYK inverted (0 = full ink), which is what nearly every CMYK JPEG holds.
void CmykToRgba(RgbaImage& image, bool inverted) {
  // With an Adobe marker, a stored byte already equals 255 minus the ink. Either way each channel
  // is C times K over 255, rounded, so stored 255, 0, 0, 255 with the marker and 0, 255, 255, 0
  // without it both give red.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    unsigned ink[4];
    for (std::size_t c = 0; c < 4; ++c) {
      ink[c] = inverted ? image.pixels[i + c] : 255u - image.pixels[i + c];
    }
    for (std::size_t c = 0; c < 3; ++c) {
      image.pixels[i + c] = static_cast<std::uint8_t>((ink[c] * ink[3] + 127) / 255);
    }
    image.pixels[i + 3] = 255;
  }
}

bool DecodeJpegInto(std::string_view bytes, std::uint64_t max_pixels, RgbaImage& out) {
  jpeg_decompress_struct info{};
  JpegError error;
  InstallJpegErrors(error);
  info.err = &error.manager;
  // Every libjpeg error jumps back here. The decoder is destroyed, and the caller's partly filled
  // out is left for the caller to discard.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Checked right after the header, before any pixel memory is allocated.
  if (!SizeAllowed(info.image_width, info.image_height, max_pixels)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Four-component pictures come out as CMYK, four bytes a pixel like RGBA, and are turned into
  // RGB afterwards; libjpeg has no CMYK-to-RGB conversion of its own.
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.pixels.resize(PixelBytes(out));
  while (info.output_scanline < info.output_height) {
    // Each scanline is written straight into its own row of out, width times 4 bytes apart.
    JSAMPROW row = out.pixels.data() + std::size_t{info.output_scanline} * out.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // saw_Adobe_marker picks which CMYK convention applies.
  if (cmyk) CmykToRgba(out, info.saw_Adobe_marker != 0);
  jpeg_destroy_decompress(&info);
  return true;
}

std::optional<RgbaImage> DecodeJpeg(std::string_view bytes, std::uint64_t max_pixels) {
  RgbaImage out;
  if (!DecodeJpegInto(bytes, max_pixels, out)) return std::nullopt;
  return out;
}

// Collects the encoder's output in a string owned by the caller.
struct StringDestination {
  // manager must stay the first member: libjpeg hands back only its address, which the callbacks
  // cast to StringDestination.
  jpeg_destination_mgr manager{};
  std::string* out = nullptr;
  std::array<JOCTET, 16384> buffer{};
};

void DestinationInit(j_compress_ptr info) {
  auto* dest = reinterpret_cast<StringDestination*>(info->dest);
  dest->manager.next_output_byte = dest->buffer.data();
  dest->manager.free_in_buffer = dest->buffer.size();
}

boolean DestinationEmpty(j_compress_ptr info) {
  auto* dest = reinterpret_cast<StringDestination*>(info->dest);
  // libjpeg calls this when the buffer is full, so all 16384 bytes are appended before the buffer
  // is reset.
  dest->out->append(reinterpret_cast<const char*>(dest->buffer.data()), dest->buffer.size());
  DestinationInit(info);
  return TRUE;
}

void DestinationTerm(j_compress_ptr info) {
  auto* dest = reinterpret_cast<StringDestination*>(info->dest);
  // At the end only the used part of the buffer is appended.
  dest->out->append(reinterpret_cast<const char*>(dest->buffer.data()),
                    dest->buffer.size() - dest->manager.free_in_buffer);
}

bool EncodeJpegInto(const RgbaImage& image, std::string& out) {
  jpeg_compress_struct info{};
  JpegError error;
  InstallJpegErrors(error);
  info.err = &error.manager;
  StringDestination dest;
  dest.out = &out;
  dest.manager.init_destination = DestinationInit;
  dest.manager.empty_output_buffer = DestinationEmpty;
  dest.manager.term_destination = DestinationTerm;
  if (setjmp(error.jump) != 0) {
    // On any libjpeg error the compressor is destroyed; out may hold a partial stream, which
    // EncodeJpeg then discards.
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  info.dest = &dest.manager;
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBX;  // alpha is dropped, as a JPEG has none
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kJpegQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // jpeg_write_scanlines takes non-const rows; each row starts width times 4 bytes after the
    // previous one.
    auto* row = const_cast<JSAMPLE*>(image.pixels.data() +
                                     std::size_t{info.next_scanline} * image.width * 4);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

std::optional<std::string> EncodeJpeg(const RgbaImage& image) {
  std::string out;
  if (!EncodeJpegInto(image, out)) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------------------------
// BMP by hand: uncompressed 1-, 4-, 8-, 24- and 32-bit pictures in, 24-bit pictures out.

constexpr std::size_t kBmpFileHeader = 14;
constexpr std::size_t kBmpInfoHeader = 40;

int MaskShift(std::uint32_t mask) {
  int shift = 0;
  // Counts trailing zero bits, so 0x0000FF00 gives 8; a zero mask gives 0.
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

std::uint8_t MaskedChannel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = MaskShift(mask);
  const std::uint32_t max = mask >> shift;
  // Scales the field to 0 to 255. A 5-bit mask 0x7C00 gives shift 10 and max 31, so a field of 31
  // becomes 255 and a field of 16 becomes 131.
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

std::optional<RgbaImage> DecodeBmp(std::string_view bytes, std::uint64_t max_pixels) {
  // Both headers must be present, which keeps the fixed reads below, up to offset 50, in range.
  if (bytes.size() < kBmpFileHeader + kBmpInfoHeader) return std::nullopt;
  const std::uint32_t data_offset = ReadLe(bytes, 10, 4);
  const std::uint32_t header_size = ReadLe(bytes, 14, 4);
  if (header_size < kBmpInfoHeader || kBmpFileHeader + header_size > bytes.size()) {
    return std::nullopt;
  }
  const auto width = static_cast<std::int32_t>(ReadLe(bytes, 18, 4));
  const auto signed_height = static_cast<std::int32_t>(ReadLe(bytes, 22, 4));
  const std::uint32_t bits = ReadLe(bytes, 28, 2);
  const std::uint32_t compression = ReadLe(bytes, 30, 4);
  std::uint32_t colors_used = ReadLe(bytes, 46, 4);
  // INT32_MIN is refused because its negation does not fit; a negative height means the rows run
  // from top to bottom.
  if (width <= 0 || signed_height == 0 || signed_height == INT32_MIN) return std::nullopt;
  const bool top_down = signed_height < 0;
  const auto height = static_cast<std::uint32_t>(top_down ? -signed_height : signed_height);
  if (!SizeAllowed(static_cast<std::uint32_t>(width), height, max_pixels)) return std::nullopt;

  constexpr std::uint32_t kRgb = 0;
  constexpr std::uint32_t kBitfields = 3;
  std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  // Channel masks follow the 40-byte info header and are used only for 32-bit pictures; the
  // default masks read the bytes as blue, green, red and an unused byte.
  if (compression == kBitfields && bits == 32) {
    const std::size_t at = kBmpFileHeader + kBmpInfoHeader;
    if (at + 12 > bytes.size()) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) masks[i] = ReadLe(bytes, at + 4 * i, 4);
  } else if (compression != kRgb) {
    return std::nullopt;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;

  std::vector<std::array<std::uint8_t, 4>> palette;
  if (bits <= 8) {
    const std::uint32_t max_colors = 1u << bits;
    // A count of 0, or above what the bit depth allows, means the full table of 2 to the power
    // bits entries. Entries past the end of the data are left out.
    if (colors_used == 0 || colors_used > max_colors) colors_used = max_colors;
    const std::size_t at = kBmpFileHeader + header_size;
    for (std::size_t i = 0; i < colors_used && at + 4 * i + 4 <= bytes.size(); ++i) {
      const std::size_t entry = at + 4 * i;
      palette.push_back({static_cast<std::uint8_t>(bytes[entry + 2]),
                         static_cast<std::uint8_t>(bytes[entry + 1]),
                         static_cast<std::uint8_t>(bytes[entry]), 255});
    }
    if (palette.empty()) return std::nullopt;
  }

  // Rows are padded to four bytes. Width 5 at 4 bits is 20 bits, so 4 bytes; at 24 bits it is 15
  // bytes, padded to 16.
  const std::size_t stride = (std::size_t{static_cast<std::uint32_t>(width)} * bits + 31) / 32 * 4;
  // Compared by division, so the product of stride and height is never formed.
  if (data_offset > bytes.size() || (bytes.size() - data_offset) / stride < height) {
    return std::nullopt;
  }
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = height;
  out.pixels.resize(PixelBytes(out));
  for (std::uint32_t y = 0; y < height; ++y) {
    // Bottom-up files store the last picture row first.
    const std::uint32_t source_row = top_down ? y : height - 1 - y;
    const auto* row =
        reinterpret_cast<const std::uint8_t*>(bytes.data()) + data_offset + source_row * stride;
    std::uint8_t* target = out.pixels.data() + std::size_t{y} * out.width * 4;
    for (std::size_t x = 0; x < out.width; ++x, target += 4) {
      if (bits == 24) {
        // BMP stores blue, green, red; they are swapped into RGBA order.
        target[0] = row[3 * x + 2];
        target[1] = row[3 * x + 1];
        target[2] = row[3 * x];
        target[3] = 255;
      } else if (bits == 32) {
        std::uint32_t pixel = 0;
        for (std::size_t i = 0; i < 4; ++i) {
          pixel |= static_cast<std::uint32_t>(row[4 * x + i]) << (8 * i);
        }
        target[0] = MaskedChannel(pixel, masks[0]);
        target[1] = MaskedChannel(pixel, masks[1]);
        target[2] = MaskedChannel(pixel, masks[2]);
        target[3] = 255;  // the fourth byte of an uncompressed BMP is not alpha
      } else {
        const std::size_t bit = std::size_t{x} * bits;
        // Pixels sit most significant bits first: at 4 bits, x 2 reads the high nibble of byte 1
        // and x 3 reads its low nibble.
        const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
        const std::size_t index = (row[bit / 8] >> shift) & ((1u << bits) - 1);
        // An index beyond a short palette takes the palette's last entry.
        const auto& color = palette[std::min(index, palette.size() - 1)];
        std::memcpy(target, color.data(), 4);
      }
    }
  }
  return out;
}

std::string EncodeBmp(const RgbaImage& image) {
  // Each row holds three bytes per pixel, padded to four: width 5 gives 15 bytes, stored as 16.
  const std::size_t stride = (std::size_t{image.width} * 3 + 3) / 4 * 4;
  const std::size_t data_size = stride * image.height;
  std::string out;
  out.reserve(kBmpFileHeader + kBmpInfoHeader + data_size);
  out += "BM";
  PutLe(out, static_cast<std::uint32_t>(kBmpFileHeader + kBmpInfoHeader + data_size), 4);
  PutLe(out, 0, 4);
  PutLe(out, kBmpFileHeader + kBmpInfoHeader, 4);
  PutLe(out, kBmpInfoHeader, 4);
  PutLe(out, image.width, 4);
  PutLe(out, image.height, 4);  // positive: rows bottom to top
  PutLe(out, 1, 2);             // planes
  PutLe(out, 24, 2);
  PutLe(out, 0, 4);  // uncompressed
  PutLe(out, static_cast<std::uint32_t>(data_size), 4);
  PutLe(out, 3780, 4);  // 96 dots per inch, in dots per metre
  PutLe(out, 3780, 4);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  // Rows go out from last to first to match the positive height.
  for (std::uint32_t y = image.height; y-- > 0;) {
    const std::uint8_t* row = image.pixels.data() + std::size_t{y} * image.width * 4;
    for (std::size_t x = 0; x < image.width; ++x) {
      out += static_cast<char>(row[4 * x + 2]);
      out += static_cast<char>(row[4 * x + 1]);
      out += static_cast<char>(row[4 * x]);
    }
    out.append(stride - std::size_t{image.width} * 3, '\0');
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// TIFF by hand: one uncompressed strip, RGB or RGB with unassociated alpha.

std::optional<std::string> EncodeTiff(const RgbaImage& image) {
  const bool opaque = IsOpaque(image);
  const std::uint32_t samples = opaque ? 3 : 4;
  // The strip byte count is stored in 32 bits, so larger data is refused.
  const std::uint64_t data_size = std::uint64_t{image.width} * image.height * samples;
  if (data_size > 0xFFFF'0000u) return std::nullopt;

  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  constexpr std::uint16_t kShort = 3;
  constexpr std::uint16_t kLong = 4;
  constexpr std::uint16_t kRational = 5;
  std::vector<Entry> entries = {
      {256, kLong, 1, image.width},
      {257, kLong, 1, image.height},
      {258, kShort, samples, 0},  // bits per sample: offset filled in below
      {259, kShort, 1, 1},        // no compression
      {262, kShort, 1, 2},        // RGB
      {273, kLong, 1, 0},         // strip offset: filled in below
      {277, kShort, 1, samples},
      {278, kLong, 1, image.height},
      {279, kLong, 1, static_cast<std::uint32_t>(data_size)},
      {282, kRational, 1, 0},  // x resolution: offset filled in below
      {283, kRational, 1, 0},
      {284, kShort, 1, 1},  // chunky
      {296, kShort, 1, 2},  // inches
  };
  if (!opaque) entries.push_back({338, kShort, 1, 2});  // unassociated alpha

  // The header takes 8 bytes, and the directory takes 2 bytes, plus 12 per entry, plus 4. With the
  // 13 entries of an opaque picture the directory is 162 bytes, so bits per sample sit at 170, the
  // shared 96/1 resolution at 178 and the pixel data at 186.
  const std::uint32_t ifd_size = static_cast<std::uint32_t>(2 + entries.size() * 12 + 4);
  const std::uint32_t bits_at = 8 + ifd_size;
  const std::uint32_t resolution_at = bits_at + 8;
  const std::uint32_t data_at = resolution_at + 8;
  for (Entry& entry : entries) {
    if (entry.tag == 258) entry.value = bits_at;
    if (entry.tag == 273) entry.value = data_at;
    if (entry.tag == 282 || entry.tag == 283) entry.value = resolution_at;
  }

  std::string out = "II*";
  out += '\0';
  PutLe(out, 8, 4);
  PutLe(out, static_cast<std::uint32_t>(entries.size()), 2);
  for (const Entry& entry : entries) {
    PutLe(out, entry.tag, 2);
    PutLe(out, entry.type, 2);
    PutLe(out, entry.count, 4);
    // A single short fills two bytes and is padded to the four-byte value field; all other values
    // are written as four bytes.
    PutLe(out, entry.value, entry.type == kShort && entry.count == 1 ? 2 : 4);
    if (entry.type == kShort && entry.count == 1) PutLe(out, 0, 2);
  }
  PutLe(out, 0, 4);  // no further directory
  // Four bits-per-sample values of 8 are always written, so the resolution stays 8 bytes further
  // on even when only three samples are counted.
  for (int i = 0; i < 4; ++i) PutLe(out, 8, 2);
  PutLe(out, 96, 4);
  PutLe(out, 1, 4);
  out.reserve(out.size() + data_size);
  if (opaque) {
    const std::vector<std::uint8_t> rgb = RgbPixels(image);
    out.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
  } else {
    out.append(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// GIF by hand: the 6x6x6 colour cube, one transparent entry for pixels less than half covered,
// LZW-coded in one frame.

constexpr std::size_t kCubeColors = 216;
constexpr std::uint8_t kTransparentIndex = kCubeColors;

std::uint8_t CubeIndex(const std::uint8_t* rgba) {
  // Rounds each channel to one of six levels 51 apart. 128 becomes level 3, so (255, 128, 0) is
  // index 5 times 36 plus 3 times 6 plus 0, which is 198; the palette writes it back as 255, 153,
  // 0.
  const auto level = [](std::uint8_t value) { return static_cast<unsigned>((value + 25) / 51); };
  return static_cast<std::uint8_t>(level(rgba[0]) * 36 + level(rgba[1]) * 6 + level(rgba[2]));
}

// Packs variable-width codes least significant bit first into 255-byte sub-blocks.
class GifCodeWriter final {
 public:
  explicit GifCodeWriter(std::string& out) : out_(out) {}

  void Put(unsigned code, unsigned width) {
    // bit_count_ is below 8 before each call and codes are at most 12 bits wide, so bits_ never
    // holds more than 19 bits.
    bits_ |= static_cast<std::uint32_t>(code) << bit_count_;
    bit_count_ += width;
    while (bit_count_ >= 8) {
      PutByte(static_cast<std::uint8_t>(bits_ & 0xFF));
      bits_ >>= 8;
      bit_count_ -= 8;
    }
  }

  void Finish() {
    if (bit_count_ > 0) PutByte(static_cast<std::uint8_t>(bits_ & 0xFF));
    if (!block_.empty()) FlushBlock();
    // A zero-length sub-block ends the image data.
    out_ += '\0';
  }

 private:
  void PutByte(std::uint8_t byte) {
    block_ += static_cast<char>(byte);
    if (block_.size() == 255) FlushBlock();
  }
  void FlushBlock() {
    out_ += static_cast<char>(block_.size());
    out_ += block_;
    block_.clear();
  }

  std::string& out_;
  std::string block_;
  std::uint32_t bits_ = 0;
  unsigned bit_count_ = 0;
};

void PutGifLzw(const std::vector<std::uint8_t>& indices, std::string& out) {
  constexpr unsigned kMinCodeSize = 8;
  constexpr unsigned kClear = 1u << kMinCodeSize;
  constexpr unsigned kEnd = kClear + 1;
  constexpr unsigned kMaxCodes = 4096;
  out += static_cast<char>(kMinCodeSize);
  GifCodeWriter writer(out);
  // Each key joins a prefix code of at most 12 bits with the next index in the low 8 bits.
  std::unordered_map<std::uint32_t, std::uint16_t> codes;
  unsigned next = kEnd + 1;
  unsigned width = kMinCodeSize + 1;
  writer.Put(kClear, width);
  // indices is never empty, because EncodeImage refuses zero sides before EncodeGif builds it.
  unsigned prefix = indices.front();
  for (std::size_t i = 1; i < indices.size(); ++i) {
    const std::uint32_t key = (prefix << 8) | indices[i];
    if (const auto found = codes.find(key); found != codes.end()) {
      prefix = found->second;
      continue;
    }
    writer.Put(prefix, width);
    if (next < kMaxCodes) {
      // The first code added is 258; the width grows to 10 once next passes 512, which happens
      // after code 512 is added.
      codes.emplace(key, static_cast<std::uint16_t>(next++));
      // The reader widens one code later than it adds, hence "greater than".
      if (next > (1u << width) && width < 12) ++width;
    } else {
      // With all 4096 codes used, a clear code is sent at the current width, and the table starts
      // over at code 258 with width 9.
      writer.Put(kClear, width);
      codes.clear();
      next = kEnd + 1;
      width = kMinCodeSize + 1;
    }
    prefix = indices[i];
  }
  writer.Put(prefix, width);
  writer.Put(kEnd, width);
  writer.Finish();
}

std::string EncodeGif(const RgbaImage& image) {
  std::vector<std::uint8_t> indices(std::size_t{image.width} * image.height);
  bool transparent = false;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::uint8_t* rgba = image.pixels.data() + 4 * i;
    // Pixels with alpha below half map to index 216, just past the 216 cube colours.
    if (rgba[3] < 128) {
      indices[i] = kTransparentIndex;
      transparent = true;
    } else {
      indices[i] = CubeIndex(rgba);
    }
  }
  std::string out = "GIF89a";
  PutLe(out, image.width, 2);
  PutLe(out, image.height, 2);
  out += '\xF7';  // a global table of 256 colours
  out += '\0';
  out += '\0';
  for (unsigned i = 0; i < 256; ++i) {
    const bool cube = i < kCubeColors;
    // Cube entries spread levels 0 to 5 as 0, 51 and so on up to 255; the 40 entries past the cube
    // are white.
    out += static_cast<char>(cube ? i / 36 * 51 : 255);
    out += static_cast<char>(cube ? i / 6 % 6 * 51 : 255);
    out += static_cast<char>(cube ? i % 6 * 51 : 255);
  }
  if (transparent) {
    // Marks index 216 as transparent, written only when some pixel needs it.
    out += "\x21\xF9\x04\x01";
    PutLe(out, 0, 2);
    out += static_cast<char>(kTransparentIndex);
    out += '\0';
  }
  out += '\x2C';
  // The frame is placed at 0, 0 with the full picture size, and its zero flags byte adds no local
  // colour table.
  PutLe(out, 0, 4);
  PutLe(out, image.width, 2);
  PutLe(out, image.height, 2);
  out += '\0';
  PutGifLzw(indices, out);
  out += '\x3B';
  return out;
}

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the data, so a failed write shows in fail() only after close.
  file.close();
  return !file.fail();
}

}  // namespace

std::optional<RgbaImage> DecodeImage(std::string_view bytes, std::uint64_t max_pixels) {
  // Only PNG, JPEG and BMP are recognised, by their leading signature; anything else gives
  // nullopt.
  if (bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") {
    return DecodePng(bytes, max_pixels);
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF")
    return DecodeJpeg(bytes, max_pixels);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "BM") return DecodeBmp(bytes, max_pixels);
  return std::nullopt;
}

void FlattenOntoWhite(RgbaImage& image) {
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const unsigned alpha = image.pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned value = image.pixels[i + c];
      // Blends onto white and rounds: a black channel at alpha 128 becomes 127.
      image.pixels[i + c] =
          static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    image.pixels[i + 3] = 255;
  }
}

std::optional<std::string> EncodeImage(const RgbaImage& image, int format_code) {
  // The pixels must take exactly width times height times 4 bytes, the layout every encoder
  // indexes.
  if (!SizeAllowed(image.width, image.height) || image.pixels.size() != PixelBytes(image)) {
    return std::nullopt;
  }
  switch (format_code) {
    case kImageBmp:
      return EncodeBmp(image);
    case kImageGif:
      // GIF stores each side as a 16-bit field.
      if (image.width > 0xFFFF || image.height > 0xFFFF) return std::nullopt;
      return EncodeGif(image);
    case kImageJpeg:
      return EncodeJpeg(image);
    case kImageTiff:
      return EncodeTiff(image);
    case kImagePng:
      return EncodePng(image);
    default:
      return std::nullopt;
  }
}

bool ConvertImage(std::string_view source, int format_code, std::string_view output_path,
                  std::string& result, bool flatten, std::uint64_t max_pixels) {
  if (source.size() < 3) return false;
  std::optional<RgbaImage> image = DecodeImage(source, max_pixels);
  if (!image) return false;
  if (flatten) FlattenOntoWhite(*image);
  std::optional<std::string> encoded = EncodeImage(*image, format_code);
  if (!encoded) return false;
  const std::string path = Trim(output_path);
  // A path that is blank after trimming skips the file; result is set only when every step
  // succeeds.
  if (!path.empty() && !WriteFile(std::filesystem::path(GbkToUtf8(path)), *encoded)) return false;
  result = std::move(*encoded);
  return true;
}

}  // namespace lanling
