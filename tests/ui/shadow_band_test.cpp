#include "ui/shadow_band.h"

#include <gtest/gtest.h>

namespace lanling {
namespace {

std::uint8_t PictureAt(int x, int y) {
  return ShadowAlphaPicture()[static_cast<std::size_t>(y * kShadowPictureSide + x)];
}

TEST(ShadowBand, RampRunsFromFaintOutsideToDarkInsideAndLeavesTheMiddleClear) {
  const int middle = kShadowPictureSide / 2;
  EXPECT_EQ(PictureAt(0, middle), 11);
  EXPECT_EQ(PictureAt(kShadowBand - 1, middle), 137);
  EXPECT_EQ(PictureAt(kShadowBand, middle), 0);
  EXPECT_EQ(PictureAt(middle, middle), 0);
  // Every side is the same band.
  for (int depth = 0; depth < kShadowBand; ++depth) {
    SCOPED_TRACE(depth);
    const std::uint8_t left = PictureAt(depth, middle);
    EXPECT_EQ(PictureAt(kShadowPictureSide - 1 - depth, middle), left);
    EXPECT_EQ(PictureAt(middle, depth), left);
    EXPECT_EQ(PictureAt(middle, kShadowPictureSide - 1 - depth), left);
    if (depth > 0) {
      EXPECT_GT(left, PictureAt(depth - 1, middle));
    }
  }
  // The corner is rounded: fainter on the diagonal than on the side at the same depth.
  EXPECT_LT(PictureAt(2, 2), PictureAt(2, middle));
}

TEST(ShadowBand, NineGridKeepsCornersAndStretchesEdges) {
  constexpr int kWidth = 620;
  constexpr int kHeight = 300;
  struct Case {
    int x, y, picture_x, picture_y;
  };
  const Case cases[] = {
      {0, 0, 0, 0},                       // corners as they are
      {kWidth - 1, kHeight - 1, 99, 99},  //
      {kWidth - 5, 3, 95, 3},             //
      {4, kHeight / 2, 4, 50},            // edges: the band across
      {kWidth / 3, kHeight - 2, 50, 98},  //
      {kWidth / 2, kHeight / 2, 50, 50},  // inside: clear
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(ShadowAlphaAt(c.x, c.y, kWidth, kHeight), PictureAt(c.picture_x, c.picture_y));
  }
  EXPECT_EQ(ShadowAlphaAt(-1, 0, kWidth, kHeight), 0);
  EXPECT_EQ(ShadowAlphaAt(kWidth, 0, kWidth, kHeight), 0);
}

}  // namespace
}  // namespace lanling
