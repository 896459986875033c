/*
 * Finds named asset files in three folders taken in a fixed order, and keeps each decoded pixmap
 * by name. Variant builds a suffixed sibling name and falls back from the original extension to
 * png and then jpg. The font helpers map the table fonts onto an installed CJK face.
 */
#include "app/qt/asset_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

#include "app/qt/qt_text.h"
#include "ui/window_definitions.h"

namespace lanling::gui {

AssetLibrary::AssetLibrary() {
  const QString exe_dir = QCoreApplication::applicationDirPath();
  // The folders are searched in this order, and the first one holding the file wins.
  folders_ << exe_dir + "/assets" << exe_dir + "/../share/lanling/assets"
           << QStringLiteral(LANLING_SOURCE_ASSETS);
}

QString AssetLibrary::Path(std::string_view name) const {
  if (name.empty()) return {};
  const QString file = FromUtf8(name);
  for (const QString& folder : folders_) {
    const QString path = folder + "/" + file;
    if (QFileInfo::exists(path)) return path;
  }
  return {};
}

QPixmap AssetLibrary::Pixmap(std::string_view name) {
  const QString key = FromUtf8(name);
  auto found = pixmaps_.find(key);
  if (found != pixmaps_.end()) return found->second;
  QPixmap pixmap;
  const QString path = Path(name);
  if (!path.isEmpty()) pixmap.load(path);
  // A failed load is cached as a null pixmap too, so a missing file is searched for only once for
  // the life of this object.
  pixmaps_.emplace(key, pixmap);
  return pixmap;
}

QPixmap AssetLibrary::Variant(std::string_view name, std::string_view suffix) {
  const QFileInfo info(FromUtf8(name));
  const QString stem = info.completeBaseName() + FromUtf8(suffix);
  // For example, "btn.bmp" with "_hover" tries btn_hover.bmp, then btn_hover.png, then
  // btn_hover.jpg. completeBaseName keeps inner dots, so "a.b.png" gives the stem "a.b".
  for (const QString& ext : {info.suffix(), QStringLiteral("png"), QStringLiteral("jpg")}) {
    const std::string candidate = (stem + "." + ext).toStdString();
    if (!Path(candidate).isEmpty()) return Pixmap(candidate);
  }
  return {};
}

QIcon AssetLibrary::Icon(std::string_view name) {
  const QString path = Path(name);
  return path.isEmpty() ? QIcon() : QIcon(path);
}

QString CjkFamily() {
  // Picked once per process: the first preferred face that is installed, otherwise the first
  // Simplified Chinese family, otherwise an empty name, which leaves Qt's default.
  static const QString family = [] {
    const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    for (const char* preferred : {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC"}) {
      if (families.contains(QString::fromLatin1(preferred))) return QString::fromLatin1(preferred);
    }
    return families.isEmpty() ? QString() : families.first();
  }();
  return family;
}

QFont TableFont(std::string_view family, int height, bool bold) {
  QFont font;
  const QString wanted = FromUtf8(family);
  // Only the table's own face is set: a font with several families crashes QFontInfo on 6.4.
  font.setFamily(wanted.isEmpty() || family == kYaHei ? CjkFamily() : wanted);
  // A height of 0 becomes 12 px, and a negative height counts by its magnitude, so -14 gives 14
  // px.
  font.setPixelSize(height == 0 ? 12 : (height < 0 ? -height : height));
  font.setBold(bold);
  return font;
}

}  // namespace lanling::gui
