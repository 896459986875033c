/*
 * Converts between GBK program text and QString by way of UTF-8.
 */
#include "app/qt/qt_text.h"

#include "support/text/text.h"

namespace lanling::gui {

QString FromGbk(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

std::string ToGbk(const QString& text) { return Utf8ToGbk(text.toStdString()); }

}  // namespace lanling::gui
