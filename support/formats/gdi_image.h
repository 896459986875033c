// One decoded picture made from bytes, with its size measured on first request. The window
// shadow keeps its shadow picture in one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "support/formats/image_convert.h"

namespace lanling {

class GdiImage final {
 public:
  // Decodes `bytes` (PNG, JPEG or BMP) after letting go of the previous picture. False for 4 bytes
  // or fewer and for undecodable bytes; the object is then empty.
  bool LoadFromBytes(std::string_view bytes);

  // Lets go of the picture and its source bytes; the size reads 0 again.
  void Release();

  // The size in pixels, measured on first request; 0 when nothing is loaded.
  [[nodiscard]] int Width();
  [[nodiscard]] int Height();
  // Measures once; a picture that reports a zero size is released.
  std::pair<int, int> MeasureSize();

  // The decoded picture, or null when nothing is loaded. Copies of this object share it.
  [[nodiscard]] const RgbaImage* Handle() const { return bitmap_.get(); }
  // The bytes the picture was made from (empty when nothing is loaded).
  [[nodiscard]] const std::string& SourceBytes() const { return source_; }

 private:
  std::string source_;
  std::shared_ptr<const RgbaImage> bitmap_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace lanling
