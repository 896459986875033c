/*
 * Custom Qt widgets for the program's windows: a button drawn from up to four state pictures, a
 * box that shows a still picture or an animated GIF scaled to fit, a plain-text edit capped by GBK
 * byte count, and a read-only table that selects single rows. The edit keeps LF line breaks itself
 * and hands out CR LF program text.
 */
#include "app/gui/control_widgets.h"

#include <QBuffer>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>

#include "app/gui/qt_text.h"

namespace lanling::gui {

ImageButton::ImageButton(Pictures pictures, QWidget* parent)
    : QAbstractButton(parent), pictures_(std::move(pictures)) {
  // Hover events let the hover picture appear and go away.
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
}

void ImageButton::SetRunTimePicture(const QPixmap& picture) {
  run_time_ = picture;
  update();
}

void ImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (background_.isValid()) painter.fillRect(rect(), background_);
  const QPixmap& normal = run_time_.isNull() ? pictures_.normal : run_time_;
  const QPixmap* picture = &normal;
  // A run-time picture stands in for the normal one. A disabled button shows its own picture or
  // else normal; a pressed one prefers pressed, then hover; an enabled one under the mouse shows
  // hover if it has one.
  if (!isEnabled()) {
    if (!pictures_.disabled.isNull()) picture = &pictures_.disabled;
  } else if (isDown()) {
    if (!pictures_.pressed.isNull()) {
      picture = &pictures_.pressed;
    } else if (!pictures_.hover.isNull()) {
      picture = &pictures_.hover;
    }
  } else if (underMouse() && !pictures_.hover.isNull()) {
    picture = &pictures_.hover;
  }
  if (!picture->isNull()) painter.drawPixmap(0, 0, *picture);
}

// Repaint so the hover picture is picked up or dropped.
void ImageButton::enterEvent(QEnterEvent* event) {
  update();
  QAbstractButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent* event) {
  update();
  QAbstractButton::leaveEvent(event);
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::ShowFile(const QString& path) {
  // The movie goes before the buffer it may read from.
  movie_.reset();
  movie_bytes_.reset();
  still_ = QPixmap();
  if (path.isEmpty()) return update();
  // A GIF is chosen by its extension here and by its leading bytes in ShowBytes; each new frame
  // repaints.
  if (path.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive)) {
    movie_ = std::make_unique<QMovie>(path);
    connect(movie_.get(), &QMovie::frameChanged, this, [this] { update(); });
    movie_->start();
  } else {
    still_.load(path);
  }
  update();
}

void PictureBox::ShowBytes(const QByteArray& bytes) {
  movie_.reset();
  movie_bytes_.reset();
  still_ = QPixmap();
  if (bytes.startsWith("GIF8")) {
    movie_bytes_ = std::make_unique<QBuffer>();
    movie_bytes_->setData(bytes);
    movie_bytes_->open(QIODevice::ReadOnly);
    movie_ = std::make_unique<QMovie>(movie_bytes_.get());
    connect(movie_.get(), &QMovie::frameChanged, this, [this] { update(); });
    movie_->start();
  } else {
    still_.loadFromData(bytes);
  }
  update();
}

void PictureBox::paintEvent(QPaintEvent*) {
  const QPixmap frame = movie_ ? movie_->currentPixmap() : still_;
  if (frame.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // A 200x100 frame in a 100x100 box is drawn at 100x50, centred at y 25.
  const QSize size = frame.size().scaled(this->size(), Qt::KeepAspectRatio);
  const QRect target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                     size.height());
  painter.drawPixmap(target, frame);
}

void PictureBox::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_double_click) {
    on_double_click();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

ByteLimitedEdit::ByteLimitedEdit(int max_bytes, QWidget* parent)
    : QPlainTextEdit(parent), max_bytes_(max_bytes) {
  connect(this, &QPlainTextEdit::textChanged, this, [this] { Enforce(); });
}

std::string ByteLimitedEdit::ProgramText() const {
  std::string text = ToGbk(toPlainText());
  // The search resumes two past each insertion, after the new CR and the LF.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
    text.insert(at, 1, '\r');
  }
  return text;
}

void ByteLimitedEdit::SetProgramText(std::string_view gbk) {
  QString text = FromGbk(gbk);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  setPlainText(text);
}

void ByteLimitedEdit::Enforce() {
  // The flag stops the setPlainText below from re-entering through textChanged; a limit of zero or
  // less means no limit.
  if (enforcing_ || max_bytes_ <= 0) return;
  // A line break counts two bytes, as it is held.
  const auto bytes = [](const QString& text) {
    return static_cast<int>(ToGbk(text).size() + static_cast<std::size_t>(text.count(u'\n')));
  };
  const QString text = toPlainText();
  if (bytes(text) <= max_bytes_) return;
  // Drop characters from the end of what was just typed or pasted (before the cursor), so the
  // text after the cursor stays as it was.
  QString kept = text;
  int cursor = textCursor().position();
  // "ab", LF, "cd" counts 5 GBK bytes plus 1, so 6; with the cursor at the end and a limit of 4, d
  // and then c are removed. Once the cursor reaches the start the loop stops, even if the text is
  // still over.
  while (cursor > 0 && bytes(kept) > max_bytes_) {
    int from = cursor - 1;
    // A low surrogate ends a pair, so both halves go together.
    if (from > 0 && kept.at(from).isLowSurrogate()) --from;
    kept.remove(from, cursor - from);
    cursor = from;
  }
  enforcing_ = true;
  setPlainText(kept);
  QTextCursor moved = textCursor();
  moved.setPosition(cursor);
  setTextCursor(moved);
  enforcing_ = false;
}

ReportList::ReportList(const std::vector<int>& widths, QWidget* parent) : QTableWidget(parent) {
  setColumnCount(static_cast<int>(widths.size()));
  // A minimum of 0 lets narrow given widths and the 24-pixel rows stand.
  horizontalHeader()->setMinimumSectionSize(0);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setDefaultSectionSize(24);
  for (int column = 0; column < static_cast<int>(widths.size()); ++column) {
    setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
  }
  setShowGrid(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setWordWrap(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::NoFocus);
}

}  // namespace lanling::gui
