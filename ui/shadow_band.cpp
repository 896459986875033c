/*
 * Builds the drop shadow's alpha picture once and answers per-pixel lookups from it. MakePicture
 * measures how far each pixel centre of a kShadowPictureSide square lies outside the inner square
 * and turns that distance into an alpha through BandAlpha. ShadowAlphaPicture keeps the result in
 * a function-local static, so the picture is built on first use only. ShadowAlphaAt maps a pixel
 * of a shadow of any size into the picture as a nine-grid.
 */
#include "ui/shadow_band.h"

#include <algorithm>
#include <cmath>

namespace lanling {
namespace {

// Alpha of the band at the middle of a side, from the outer edge inwards.
constexpr std::array<double, kShadowBand> kRamp{11, 19, 28, 40, 53, 68, 85, 105, 122, 137};

double BandAlpha(double depth) {  // depth: 0 at the outer edge, kShadowBand at the inner edge
  // Samples are taken at pixel centres: depth 0.5 reads kRamp[0] = 11, depth 3.5 reads kRamp[3] =
  // 40, and depth 4.0 falls halfway between 40 and 53, giving 46.5.
  const double at = depth - 0.5;
  // Past the outer edge, for example toward a rounded corner, the alpha decays exponentially but
  // never drops below 1.
  if (at <= 0) return std::max(1.0, kRamp[0] * std::exp(at * 0.7));
  // Clamping low to kShadowBand - 1 and high to the last index keeps both indices inside kRamp for
  // any depth.
  const auto low = static_cast<std::size_t>(std::min(at, double{kShadowBand - 1}));
  const std::size_t high = std::min(low + 1, kRamp.size() - 1);
  const double fraction = std::min(at - static_cast<double>(low), 1.0);
  return kRamp[low] + (kRamp[high] - kRamp[low]) * fraction;
}

ShadowPicture MakePicture() {
  ShadowPicture picture{};
  constexpr double kInnerLow = kShadowBand;
  constexpr double kInnerHigh = kShadowPictureSide - kShadowBand;
  for (int y = 0; y < kShadowPictureSide; ++y) {
    for (int x = 0; x < kShadowPictureSide; ++x) {
      const double cx = x + 0.5;
      const double cy = y + 0.5;
      // dx is 0 while the centre lies within [kShadowBand, side - kShadowBand]; otherwise it is
      // the gap to the nearer bound. Taking hypot of dx and dy is what rounds the corners.
      const double dx = std::max({kInnerLow - cx, 0.0, cx - kInnerHigh});
      const double dy = std::max({kInnerLow - cy, 0.0, cy - kInnerHigh});
      const double distance = std::hypot(dx, dy);
      long alpha = 0;
      // Pixels of the inner square have distance 0 and stay fully transparent.
      if (distance > 0) alpha = std::lround(BandAlpha(kShadowBand - distance));
      picture[static_cast<std::size_t>(y * kShadowPictureSide + x)] =
          static_cast<std::uint8_t>(alpha);
    }
  }
  return picture;
}

// Where a coordinate of a side `length` long falls in the picture.
int PictureCoordinate(int at, int length) {
  // If a side is shorter than two corners, each corner shrinks to half of it.
  const int corner = std::min(kShadowCorner, length / 2);
  if (at < corner) return at;
  if (at >= length - corner) return kShadowPictureSide - (length - at);
  const int middle = kShadowPictureSide - 2 * corner;
  // For example, with length 300 the corners 0..19 and 280..299 map one to one. at = 150 maps to
  // 20 + 130 * 60 / 260 = 50.
  return corner + (at - corner) * middle / std::max(1, length - 2 * corner);
}

}  // namespace

const ShadowPicture& ShadowAlphaPicture() {
  static const ShadowPicture picture = MakePicture();
  return picture;
}

std::uint8_t ShadowAlphaAt(int x, int y, int width, int height) {
  // Anything outside the shadow rectangle is transparent.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const int px = PictureCoordinate(x, width);
  const int py = PictureCoordinate(y, height);
  return ShadowAlphaPicture()[static_cast<std::size_t>(py * kShadowPictureSide + px)];
}

}  // namespace lanling
