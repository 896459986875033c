// Program text (GBK) meets Qt's strings here and nowhere else.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace lanling::gui {

[[nodiscard]] QString FromGbk(std::string_view gbk);
[[nodiscard]] std::string ToGbk(const QString& text);
// Window and control names are UTF-8 identifiers.
[[nodiscard]] inline QString FromUtf8(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace lanling::gui
