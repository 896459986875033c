#include "app/qt/control_widgets.h"

#include <QBuffer>
#include <QHeaderView>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QWindow>

#include "app/qt/qt_text.h"

namespace lanling::gui {

ImageButton::ImageButton(Pictures pictures, QWidget* parent)
    : QAbstractButton(parent), pictures_(std::move(pictures)) {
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
  movie_.reset();
  movie_bytes_.reset();
  still_ = QPixmap();
  if (path.isEmpty()) return update();
  if (path.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive)) {
    movie_ = std::make_unique<QMovie>(path, QByteArray(), this);
    connect(movie_.get(), &QMovie::frameChanged, this, [this] { update(); });
    Animate();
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
    movie_ = std::make_unique<QMovie>(movie_bytes_.get(), QByteArray(), this);
    connect(movie_.get(), &QMovie::frameChanged, this, [this] { update(); });
    Animate();
  } else {
    still_.loadFromData(bytes);
  }
  update();
}

// An animation runs only while it can be seen: a hidden spinner would decode its frames for the
// whole session. Out of sight is hidden, in a minimised window, or in one the window manager has
// unmapped (another desktop); only the native window's exposure tells the last.
void PictureBox::Animate() {
  if (!movie_) return;
  const QWidget* top = window();
  const QWindow* handle = top->windowHandle();
  const bool in_sight =
      isVisible() && !top->isMinimized() && handle != nullptr && handle->isExposed();
  if (in_sight && movie_->state() == QMovie::NotRunning) {
    movie_->start();
  } else if (in_sight && movie_->state() == QMovie::Paused) {
    movie_->setPaused(false);
  } else if (!in_sight && movie_->state() == QMovie::Running) {
    movie_->setPaused(true);
  }
}

void PictureBox::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (QWindow* handle = window()->windowHandle(); handle != watched_) {
    if (watched_) watched_->removeEventFilter(this);
    watched_ = handle;
    if (watched_) watched_->installEventFilter(this);
  }
  Animate();
}

void PictureBox::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Animate();
}

bool PictureBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_ && event->type() == QEvent::Expose) Animate();
  return QWidget::eventFilter(watched, event);
}

void PictureBox::paintEvent(QPaintEvent*) {
  const QPixmap frame = movie_ ? movie_->currentPixmap() : still_;
  if (frame.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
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
  const std::string gbk = ToGbk(toPlainText());
  std::string text;
  text.reserve(gbk.size() + gbk.size() / 8);
  for (const char c : gbk) {
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  return text;
}

void ByteLimitedEdit::SetProgramText(std::string_view gbk) {
  QString text = FromGbk(gbk);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  setPlainText(text);
}

namespace {

// The bytes `text` takes as the program holds it: GBK, a line break counting two.
int HeldBytes(const QString& text) {
  return static_cast<int>(ToGbk(text).size() + static_cast<std::size_t>(text.count(u'\n')));
}

}  // namespace

void ByteLimitedEdit::Enforce() {
  if (enforcing_ || max_bytes_ <= 0) return;
  const QString text = toPlainText();
  const int excess = HeldBytes(text) - max_bytes_;
  if (excess <= 0) return;
  // Drop characters from the end of what was just typed or pasted (before the cursor), so the
  // text after the cursor stays as it was. GBK converts character by character, so the cut is
  // found by walking back over the characters' own sizes once, not by converting the whole
  // text again for every character dropped.
  int cursor = textCursor().position();
  int from = cursor;
  for (int dropped = 0; from > 0 && dropped < excess;) {
    int start = from - 1;
    if (start > 0 && text.at(start).isLowSurrogate()) --start;
    const QStringView piece = QStringView(text).mid(start, from - start);
    dropped += piece.size() == 1 && piece.at(0).unicode() < 0x80 ? (piece.at(0) == u'\n' ? 2 : 1)
                                                                 : HeldBytes(piece.toString());
    from = start;
  }
  QString kept = text;
  kept.remove(from, cursor - from);
  cursor = from;
  // Text the sizes do not add up for (a NUL ends the conversion) takes the slow road.
  while (cursor > 0 && HeldBytes(kept) > max_bytes_) {
    int start = cursor - 1;
    if (start > 0 && kept.at(start).isLowSurrogate()) --start;
    kept.remove(start, cursor - start);
    cursor = start;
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

void ReportList::ScrollToRow(int row) {
  if (row < 0 || row >= rowCount()) return;
  // Rows just inserted reach the scroll bar's range only at the next delayed layout; a scroll
  // before it is cut short at the old range and leaves the new row half shown.
  updateGeometries();
  scrollTo(model()->index(row, 0), QAbstractItemView::EnsureVisible);
}

}  // namespace lanling::gui
