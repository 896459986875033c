// The pictures the window tables name, found beside the executable (assets/ of an installed
// copy) or in the source tree's assets/. A missing picture is an empty pixmap: the control then
// draws nothing, and the program runs on.
#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <map>
#include <string_view>

namespace lanling::gui {

class AssetLibrary final {
 public:
  AssetLibrary();

  // The file of `name`, empty when no folder holds it.
  [[nodiscard]] QString Path(std::string_view name) const;
  // Decoded once and kept.
  [[nodiscard]] QPixmap Pixmap(std::string_view name);
  // The picture beside `name` with `suffix` added to its stem ("_hover"), in PNG or JPG.
  [[nodiscard]] QPixmap Variant(std::string_view name, std::string_view suffix);
  [[nodiscard]] QIcon Icon(std::string_view name);

 private:
  QStringList folders_;
  std::map<QString, QPixmap> pixmaps_;
};

// A font of the window tables: the family mapped to an installed face, the height in pixels.
[[nodiscard]] QFont TableFont(std::string_view family, int height, bool bold);
// The face 微软雅黑 and the default face stand for: an installed CJK face.
[[nodiscard]] QString CjkFamily();

}  // namespace lanling::gui
