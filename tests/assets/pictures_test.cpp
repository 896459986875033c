// The committed pictures against the window tables: every picture a table names is there, with
// the size its control or window has, and image buttons have all four states.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/testing/temp_dir.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

const fs::path kAssets = LANLING_ASSETS_DIR;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

std::uint32_t BigEndian32(std::string_view b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(b[at + 3])};
}

int LittleEndian16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// The size in a PNG's header chunk; nothing for a file that is not a PNG.
std::optional<Size> PngSize(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  const std::string bytes = testing::ReadFileBytes(path);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  return Size{static_cast<int>(BigEndian32(bytes, 16)), static_cast<int>(BigEndian32(bytes, 20))};
}

struct GifInfo {
  Size screen;
  int frames = 0;
  bool complete = false;  // the block structure ran to the trailer
};

// Walks a GIF's blocks, counting the images.
GifInfo ReadGif(const fs::path& path) {
  GifInfo info;
  const std::string b = testing::ReadFileBytes(path);
  if (b.size() < 13 || b.compare(0, 3, "GIF") != 0) return info;
  info.screen = {LittleEndian16(b, 6), LittleEndian16(b, 8)};
  auto colour_table = [&](std::size_t flags_at) -> std::size_t {
    const auto flags = static_cast<unsigned char>(b[flags_at]);
    return (flags & 0x80) ? 3u * (2u << (flags & 7)) : 0;
  };
  std::size_t at = 13 + colour_table(10);
  auto skip_sub_blocks = [&] {
    while (at < b.size() && b[at] != 0) at += 1 + static_cast<unsigned char>(b[at]);
    ++at;
  };
  while (at < b.size()) {
    const auto block = static_cast<unsigned char>(b[at]);
    if (block == 0x3B) {
      info.complete = true;
      break;
    }
    if (block == 0x21) {
      at += 2;
      skip_sub_blocks();
    } else if (block == 0x2C && at + 10 <= b.size()) {
      ++info.frames;
      at += 10 + colour_table(at + 9);
      ++at;  // LZW minimum code size
      skip_sub_blocks();
    } else {
      break;
    }
  }
  return info;
}

std::string WithSuffix(std::string_view picture, std::string_view suffix) {
  const fs::path name(picture);
  return name.stem().string() + std::string(suffix) + name.extension().string();
}

TEST(Pictures, EveryTablePictureExistsAtTheSizeItIsPlacedAt) {
  int checked = 0;
  for (const WindowDef& window : ProgramWindows()) {
    SCOPED_TRACE(std::string(window.name));
    EXPECT_EQ(PngSize(kAssets / window.background), (Size{window.width, window.height}))
        << window.background;
    for (const ControlDef& control : window.controls) {
      if (control.picture.empty() || control.picture == kSpinnerPicture) continue;
      SCOPED_TRACE(std::string(control.name));
      const Size placed{control.width, control.height};
      EXPECT_EQ(PngSize(kAssets / control.picture), placed) << control.picture;
      // The QR badge has no handler and swaps its picture at run time: one state only.
      const bool badge = window.name == main_window::kQrBadge.window &&
                         control.name == main_window::kQrBadge.control;
      if (control.kind != ControlKind::kImageButton || badge) continue;
      for (std::string_view state : {"_hover", "_pressed", "_disabled"}) {
        const std::string name = WithSuffix(control.picture, state);
        EXPECT_EQ(PngSize(kAssets / name), placed) << name;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(Pictures, BadgeSpinnerAndIconHaveTheirOwnSizes) {
  // The drop badge replaces the tick at run time, in the tick's 15 x 15 place.
  EXPECT_EQ(PngSize(kAssets / main_window::kDropBadgePicture), (Size{15, 15}));

  const GifInfo spinner = ReadGif(kAssets / kSpinnerPicture);
  EXPECT_TRUE(spinner.complete);
  EXPECT_EQ(spinner.screen, (Size{64, 64}));
  EXPECT_EQ(spinner.frames, 18);

  // One 16 x 16 image of 32 bits per pixel, stored as a bitmap: 1150 bytes.
  for (const WindowDef& window : ProgramWindows()) {
    if (window.icon.empty()) continue;
    const std::string ico = testing::ReadFileBytes(kAssets / window.icon);
    ASSERT_EQ(ico.size(), 1150u) << window.icon;
    EXPECT_EQ(LittleEndian16(ico, 2), 1);  // icon, not cursor
    EXPECT_EQ(LittleEndian16(ico, 4), 1);
    EXPECT_EQ(ico[6], 16);
    EXPECT_EQ(ico[7], 16);
    EXPECT_EQ(LittleEndian16(ico, 12), 32);
  }
}

}  // namespace
}  // namespace lanling
