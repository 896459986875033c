// The pictures the window tables name, read from assets/ beside the executable and decoded once
// into bitmaps with premultiplied alpha. A missing or undecodable picture is a null bitmap: the
// control then draws nothing, and the program runs on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct HBITMAP__;

namespace lanling::win {

struct Picture {
  HBITMAP__* bitmap = nullptr;
  int width = 0;
  int height = 0;
};

// A new bitmap in the form AlphaBlend and UpdateLayeredWindow take: premultiplied BGRA,
// top-down. `bits` receives its pixels to fill; null when none could be made.
[[nodiscard]] Picture NewBitmap(int width, int height, std::uint8_t*& bits);

// The frames of an animated picture, each a whole picture already composed over the ones
// before it, and how long each stays up.
struct Animation {
  std::vector<Picture> frames;
  std::vector<int> delays_ms;
};

class Pictures final {
 public:
  Pictures();
  ~Pictures();
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;

  [[nodiscard]] Picture Named(std::string_view name);
  // The picture beside `name` with `suffix` added to its stem ("_hover").
  [[nodiscard]] Picture Variant(std::string_view name, std::string_view suffix);
  // Picture bytes set at run time (PNG, JPEG or BMP); kept by content.
  [[nodiscard]] Picture FromBytes(const std::string& bytes);
  // An animated GIF by name; no frames when it is missing or cannot be decoded.
  [[nodiscard]] const Animation& Animated(std::string_view name);

 private:
  std::wstring folder_;
  std::map<std::string, Picture, std::less<>> named_;
  std::map<std::string, Picture, std::less<>> by_bytes_;
  std::map<std::string, Animation, std::less<>> animated_;
};

}  // namespace lanling::win
