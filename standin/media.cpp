#include "standin/media.h"

#include <jpeglib.h>
#include <png.h>
#include <qrencode.h>

#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/runtime/c_handle.h"

namespace lanling::standin {
namespace {

// Each module becomes a 6 by 6 block inside a 4-module quiet zone: a 21-module code becomes 29
// modules, 174 pixels square.
constexpr int kModulePixels = 6;
constexpr int kQuietModules = 4;

// The libjpeg error manager comes first, so the err pointer libjpeg hands back is also the address
// of the whole struct and its jump buffer.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump back into
// CompressJpeg.
[[noreturn]] void OnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Kept free of objects with destructors: libjpeg reports errors by a long jump.
bool CompressJpeg(const unsigned char* pixels, int width, int height, unsigned char** out,
                  unsigned long* out_size) {
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = OnJpegError;
  // Nonzero only when OnJpegError jumped back here; the half-built compressor is destroyed and
  // failure reported.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // libjpeg allocates *out itself and grows it as needed; JpegOf frees it.
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // Quality 85; TRUE limits the quantisation tables to baseline values.
  jpeg_set_quality(&info, 85, TRUE);
  jpeg_start_compress(&info, TRUE);
  // Rows are width * 3 bytes of packed RGB, fed to libjpeg one at a time.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<unsigned char*>(pixels) +
        static_cast<std::size_t>(info.next_scanline) * static_cast<std::size_t>(width) * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

std::string JpegOf(const std::vector<unsigned char>& rgb, int width, int height) {
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const bool ok = CompressJpeg(rgb.data(), width, height, &out, &out_size);
  std::string jpeg;
  if (ok && out != nullptr) jpeg.assign(reinterpret_cast<const char*>(out), out_size);
  // free runs on every path, also when out stayed null.
  std::free(out);
  return jpeg;
}

// The code's modules as grey pixels, quiet zone included; empty when the text cannot be encoded.
std::vector<unsigned char> QrPixels(std::string_view text, int& side) {
  const std::string input(text);
  // Version 0 lets libqrencode pick the smallest version that holds the text at level M in 8-bit
  // mode; a null result gives the empty vector.
  CHandle<QRcode, QRcode_free> code(QRcode_encodeString8bit(input.c_str(), 0, QR_ECLEVEL_M));
  if (!code) return {};
  const int modules = code->width + 2 * kQuietModules;
  side = modules * kModulePixels;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side),
                                    0xFF);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Bit 0 of each module byte marks a dark module; light modules keep the white 0xFF fill.
      if ((code->data[y * code->width + x] & 1) == 0) continue;
      for (int dy = 0; dy < kModulePixels; ++dy) {
        // Module (0, 0) starts at pixel row and column 24, past a quiet zone of 4 modules of 6
        // pixels.
        const std::size_t row = static_cast<std::size_t>((y + kQuietModules) * kModulePixels + dy);
        const std::size_t col = static_cast<std::size_t>((x + kQuietModules) * kModulePixels);
        std::fill_n(pixels.begin() +
                        static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(side) + col),
                    kModulePixels, 0x00);
      }
    }
  }
  return pixels;
}

}  // namespace

std::string QrPng(std::string_view text) {
  int side = 0;
  const std::vector<unsigned char> pixels = QrPixels(text, side);
  if (pixels.empty()) return {};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only reports the size needed; the second writes into a buffer
  // of that size. A row stride of 0 means packed rows with one grey byte per pixel.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) == 0) {
    return {};
  }
  std::string png(size, '\0');
  if (png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr) == 0) {
    return {};
  }
  // Trims to the size actually written.
  png.resize(size);
  return png;
}

std::string FlatJpeg(int width, int height, unsigned char red, unsigned char green,
                     unsigned char blue) {
  // A non-positive size gives the empty string before any allocation.
  if (width <= 0 || height <= 0) return {};
  std::vector<unsigned char> pixels;
  pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int i = 0; i < width * height; ++i) {
    pixels.push_back(red);
    pixels.push_back(green);
    pixels.push_back(blue);
  }
  return JpegOf(pixels, width, height);
}

std::string QrJpeg(std::string_view text) {
  int side = 0;
  const std::vector<unsigned char> grey = QrPixels(text, side);
  if (grey.empty()) return {};
  std::vector<unsigned char> rgb;
  rgb.reserve(grey.size() * 3);
  // Each grey value is repeated for red, green and blue.
  for (const unsigned char value : grey) rgb.insert(rgb.end(), 3, value);
  return JpegOf(rgb, side, side);
}

const std::string& AvatarJpeg() {
  // Built once, on first use. The green channel rises from 0x40 until the Base64 text contains
  // neither "408", "200" nor a single quote; the quote matters because the poll reply wraps the
  // data in single quotes.
  static const std::string avatar = [] {
    for (unsigned char shade = 0x40;; ++shade) {
      std::string jpeg = FlatJpeg(32, 32, 0x2E, shade, 0x7D);
      const std::string b64 = Base64Encode(jpeg);
      if (b64.find("408") == std::string::npos && b64.find("200") == std::string::npos &&
          b64.find('\'') == std::string::npos) {
        return jpeg;
      }
    }
  }();
  return avatar;
}

// Every frame is kMp3FrameBytes long: 144 * 128000 / 44100 = 417.96, taken down to 417 because no
// padding is used.
std::string SilentMp3(int frames) {
  // MPEG-1 Layer III, no CRC; 128 kbit/s, 44.1 kHz, no padding; mono. All-zero side info means
  // no coded samples, so every decoder plays silence.
  std::string frame(kMp3FrameBytes, '\0');
  frame[0] = static_cast<char>(0xFF);
  frame[1] = static_cast<char>(0xFB);
  frame[2] = static_cast<char>(0x90);
  frame[3] = static_cast<char>(0xC0);
  std::string mp3;
  // A count of zero or less gives the empty string; each frame holds 1152 samples, so 38 frames
  // last about one second.
  for (int i = 0; i < frames; ++i) mp3 += frame;
  return mp3;
}

}  // namespace lanling::standin
