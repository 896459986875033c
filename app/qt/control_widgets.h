// The widgets that stand for the control kinds of the window tables. Each draws what the model
// says and reports the user's actions through callbacks; none keeps state of its own that the
// model does not also hold.
#pragma once

#include <QAbstractButton>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTableWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lanling::gui {

// A button drawn by up to four pictures; a missing hover, pressed or disabled picture falls back
// to the normal one. It has no text of its own.
class ImageButton final : public QAbstractButton {
 public:
  struct Pictures {
    QPixmap normal, hover, pressed, disabled;
  };
  ImageButton(Pictures pictures, QWidget* parent);
  // A picture set at run time replaces the normal one; an empty one restores it.
  void SetRunTimePicture(const QPixmap& picture);
  void SetBackground(const QColor& color) { background_ = color; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Pictures pictures_;
  QPixmap run_time_;
  QColor background_;
};

// Shows a still picture or an animated GIF, scaled to fit and centred (a GIF plays only while
// the box is on screen; its QMovie is the box's child); a double-click is
// reported, a press passes on to the window (so the window can be dragged by it).
class PictureBox final : public QWidget {
 public:
  explicit PictureBox(QWidget* parent);
  void ShowFile(const QString& path);       // the table picture; GIFs animate
  void ShowBytes(const QByteArray& bytes);  // a picture set at run time
  std::function<void()> on_double_click;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Animate();

  QPointer<QWindow> watched_;  // the native window of the box's window, for its exposure
  QPixmap still_;
  // The bytes outlive the movie that reads them.
  std::unique_ptr<QBuffer> movie_bytes_;
  std::unique_ptr<QMovie> movie_;
};

// A multi-line edit whose content never exceeds `max_bytes` bytes of GBK text: a paste or key
// press that would is cut back at a character boundary.
class ByteLimitedEdit final : public QPlainTextEdit {
 public:
  ByteLimitedEdit(int max_bytes, QWidget* parent);

  // The text as the program holds it and the limit counts it: GBK, each line break as CR LF.
  [[nodiscard]] std::string ProgramText() const;
  void SetProgramText(std::string_view gbk);

 private:
  void Enforce();
  int max_bytes_;
  bool enforcing_ = false;
};

// The report-style list: no header, grid lines, whole-row single selection that stays visible
// without focus. Columns of width 0 exist and hold their cells, unseen.
class ReportList final : public QTableWidget {
 public:
  ReportList(const std::vector<int>& widths, QWidget* parent);
  // Scrolls the least that shows `row` whole, rows inserted just before included.
  void ScrollToRow(int row);
};

}  // namespace lanling::gui
