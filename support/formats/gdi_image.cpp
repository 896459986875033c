/*
 * Holds one picture decoded by DecodeImage together with the bytes it came from, and reads its
 * width and height from the decoded picture the first time they are asked for.
 */
#include "support/formats/gdi_image.h"

namespace lanling {

bool GdiImage::LoadFromBytes(std::string_view bytes) {
  Release();
  if (bytes.size() <= 4) return false;
  std::optional<RgbaImage> decoded = DecodeImage(bytes);
  if (!decoded) return false;
  source_.assign(bytes);
  bitmap_ = std::make_shared<const RgbaImage>(std::move(*decoded));
  return true;
}

void GdiImage::Release() {
  bitmap_.reset();
  source_.clear();
  source_.shrink_to_fit();
  width_ = 0;
  height_ = 0;
}

std::pair<int, int> GdiImage::MeasureSize() {
  // A zero width marks the size as not yet read.
  if (bitmap_ && width_ == 0) {
    width_ = static_cast<int>(bitmap_->width);
    height_ = static_cast<int>(bitmap_->height);
    if (width_ == 0 || height_ == 0) Release();
  }
  return {width_, height_};
}

int GdiImage::Width() {
  if (bitmap_ && width_ == 0) MeasureSize();
  return width_;
}

int GdiImage::Height() {
  if (bitmap_ && height_ == 0) MeasureSize();
  return height_;
}

}  // namespace lanling
