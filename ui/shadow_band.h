// The drop shadow's alpha, shared by both shells so that a window casts the same shadow on
// either desktop: a band kShadowBand pixels wide around the window, an alpha ramp of 11 ... 137
// from the outer edge inwards, rounded corners.
#pragma once

#include <array>
#include <cstdint>

namespace lanling {

inline constexpr int kShadowBand = 10;
// The picture is a nine-grid: corners of kShadowCorner drawn as they are, edges stretched.
inline constexpr int kShadowPictureSide = 100;
inline constexpr int kShadowCorner = 20;

using ShadowPicture = std::array<std::uint8_t, kShadowPictureSide * kShadowPictureSide>;

// Row by row, transparent inside the band.
[[nodiscard]] const ShadowPicture& ShadowAlphaPicture();

// The alpha at (x, y) of a shadow `width` x `height` pixels laid out as the nine-grid.
[[nodiscard]] std::uint8_t ShadowAlphaAt(int x, int y, int width, int height);

}  // namespace lanling
