// Picture bytes from the network (QR codes, avatars, message images) through the decoder and every
// encoder. The first byte picks the target format and flattening; the rest is the picture.
#include <string>

#include "fuzz/fuzz_support.h"
#include "support/formats/gdi_image.h"
#include "support/formats/image_convert.h"

using lanling::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no format byte to read.
  if (size == 0) return 0;
  // The first byte modulo 5 picks one of five format values counted from kImageBmp; its top bit
  // also sets flattening, so one byte feeds both choices.
  const int format = lanling::kImageBmp + data[0] % 5;
  const bool flatten = (data[0] & 0x80) != 0;
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);

  // The decoder's own result is kept for comparing against the converter and the picture object
  // below.
  const auto decoded = lanling::DecodeImage(source);
  if (decoded) {
    Require(decoded->width > 0 && decoded->height > 0, "a decoded picture has a size");
    Require(std::uint64_t{decoded->width} * decoded->height <= lanling::kMaxImagePixels,
            "no decoded picture is larger than the cap");
    Require(decoded->pixels.size() == std::size_t{decoded->width} * decoded->height * 4,
            "four bytes per pixel");
  }

  // A sentinel shows whether a failed conversion touched the output.
  std::string result = "old";
  const bool converted = lanling::ConvertImage(source, format, "", result, flatten);
  Require(converted || result == "old", "a failed conversion keeps the old result");
  if (converted) {
    Require(decoded.has_value(), "only a decodable picture converts");
    // Only these three formats are decoded again to compare sizes.
    if (format == lanling::kImagePng || format == lanling::kImageBmp ||
        format == lanling::kImageJpeg) {
      const auto back = lanling::DecodeImage(result);
      Require(back.has_value(), "a converted picture decodes again");
      Require(back->width == decoded->width && back->height == decoded->height,
              "conversion keeps the size");
    }
  }

  lanling::GdiImage image;
  // The picture object must not load bytes the decoder refuses, and must report the decoder's
  // width.
  if (image.LoadFromBytes(source)) {
    Require(decoded.has_value(), "the picture object decodes what the decoder does");
    Require(image.Width() == static_cast<int>(decoded->width), "the measured width is the width");
  }
  return 0;
}
