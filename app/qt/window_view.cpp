/*
 * Builds a frameless Qt window from a WindowDef and keeps it in step with the WindowLayer model in
 * both directions. Build makes one Control per defined control: a QTimer for timers, a widget from
 * MakeWidget for the kinds that have one, and null otherwise. User input reaches the model through
 * layer_.Fire and SetText. Model changes come back through ApplyAll, ApplyControl and ApplyWindow;
 * these read the current value from the layer, and the notice gives only the property, row and
 * column. Minimise, changeEvent and the expose filter share minimising_ and restoring_ so that the
 * model and the window manager's iconify stay in agreement.
 */
#include "app/qt/window_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollBar>
#include <QUrl>
#include <QWindow>

#include "app/qt/asset_library.h"
#include "app/qt/control_widgets.h"
#include "app/qt/qt_text.h"
#include "app/qt/window_shadow.h"
#include "app/qt/x11_platform.h"

namespace lanling::gui {
namespace {

constexpr int kShadowSize = 10;

// The flat control style: buttons framed in #A4B97F; white fields without a frame of their own
// (the window's picture draws it).
constexpr const char* kFlatStyle = R"(
QPushButton { background: #FFFFFF; border: 1px solid #A4B97F; color: #333333; }
QPushButton:hover { background: #F2F7EA; }
QPushButton:pressed { background: #E3EED3; }
QPushButton:disabled { color: #AAAAAA; border-color: #D5DEC6; }
QPlainTextEdit, QLineEdit { border: none; background: #FFFFFF; }
QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid #A4B97F; background: #FFFFFF; }
QCheckBox::indicator:checked { background: #2D9780; border-color: #2D9780; }
QRadioButton::indicator { width: 12px; height: 12px; border: 1px solid #A4B97F; border-radius: 7px;
  background: #FFFFFF; }
QRadioButton::indicator:checked { background: qradialgradient(cx:0.5, cy:0.5, radius:0.5,
  fx:0.5, fy:0.5, stop:0 #2D9780, stop:0.55 #2D9780, stop:0.65 #FFFFFF, stop:1 #FFFFFF); }
QTableWidget { gridline-color: #E6E6E6; }
)";

// A scroll handle on a track a picture draws: only the handle is painted, over its groove.
constexpr const char* kTrackStyle = R"(
QScrollBar:vertical { background: transparent; width: 21px; margin: 10px 0 10px 0; }
QScrollBar::handle:vertical { background: #B7C5BD; border-radius: 2px; margin: 0 8px 0 8px;
  min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)";

// Unpacks the red, green and blue bytes from the top of the value down, e.g. 0x1234AB gives red
// 0x12, green 0x34 and blue 0xAB.
QColor ToColor(Rgb rgb) {
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>(rgb & 0xFF));
}

Qt::Alignment ToAlignment(Align align) {
  switch (align) {
    case Align::kCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case Align::kRight:
      return Qt::AlignRight | Qt::AlignVCenter;
    case Align::kLeft:
      break;
  }
  // kLeft, and any value the switch does not list, aligns left.
  return Qt::AlignLeft | Qt::AlignVCenter;
}

bool IsLabel(ControlKind kind) {
  return kind == ControlKind::kLabel || kind == ControlKind::kTransparentLabel;
}

}  // namespace

WindowView::WindowView(WindowLayer& layer, const WindowDef& def, AssetLibrary& assets, Hooks hooks)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      layer_(layer),
      def_(def),
      assets_(assets),
      hooks_(std::move(hooks)) {
  // The definition's name serves as both the object name and the window role.
  setObjectName(FromUtf8(def.name));
  setWindowRole(FromUtf8(def.name));
  setWindowTitle(FromUtf8(def.title));
  setFixedSize(def.width, def.height);
  setWindowFlag(Qt::WindowStaysOnTopHint, def.stays_on_top);
  // Without an icon of its own a window shows the program's, as every window is the program's.
  const std::string_view icon = def.icon.empty() ? std::string_view("lanling.ico") : def.icon;
  setWindowIcon(assets_.Icon(icon));
  background_ = assets_.Pixmap(def.background);
  setStyleSheet(QString::fromLatin1(kFlatStyle));
  setFocusPolicy(Qt::StrongFocus);
  // Build runs before the shadow is made. A shadow exists only if CompositorRunning reports true
  // here; SetShadowed can add or drop it later.
  Build();
  SetShadowed(CompositorRunning());
}

WindowView::~WindowView() = default;

void WindowView::SetShadowed(bool shadowed) {
  // Calling this repeatedly with the same value changes nothing. Dropping the shadow destroys it,
  // and its destructor removes its filters from this window.
  if (!shadowed) {
    shadow_.reset();
  } else if (!shadow_) {
    shadow_ = std::make_unique<WindowShadow>(*this, QColor(0, 0, 0), kShadowSize);
  }
}

void WindowView::Build() {
  // Sized once up front so that controls_[i] always matches def_.controls[i], which the parent
  // lookup below relies on.
  controls_.resize(def_.controls.size());
  // Picture boxes come before their children in the tables.
  for (std::size_t i = 0; i < def_.controls.size(); ++i) {
    const ControlDef& def = def_.controls[i];
    QWidget* parent = this;
    if (!def.parent.empty()) {
      // Only earlier entries are searched, and the last match wins. With no match, or an empty
      // parent name, the control sits on the window itself.
      for (std::size_t j = 0; j < i; ++j) {
        if (def_.controls[j].name == def.parent && controls_[j].widget != nullptr) {
          parent = controls_[j].widget;
        }
      }
    }
    Control& control = controls_[i];
    control.def = &def;
    if (def.kind == ControlKind::kTimer) {
      // A timer gets no widget and is not started here; applying kInterval starts it later.
      control.timer = std::make_unique<QTimer>();
      QObject::connect(control.timer.get(), &QTimer::timeout, this,
                       [this, &def] { layer_.Fire(Id(def), Event::kTick); });
      continue;
    }
    control.widget = MakeWidget(def, parent);
    if (control.widget != nullptr) {
      control.widget->setObjectName(FromUtf8(def.name));
      // The geometry is relative to the parent, which may be a picture box rather than the window.
      control.widget->setGeometry(def.left, def.top, def.width, def.height);
    }
  }
  // This runs only after every widget exists, because a track picture may be defined after the box
  // it serves.
  for (Control& control : controls_) AttachScrollTrack(control);
}

// A picture that stands against a multi-line box's right edge is drawn as its scroll track: the
// box's own bar would hide under it, so a handle slides on the picture instead.
void WindowView::AttachScrollTrack(Control& control) {
  auto* edit = qobject_cast<QPlainTextEdit*>(control.widget);
  // Only multi-line boxes from MakeWidget with the vertical-scroll style qualify.
  if (edit == nullptr || (control.def->style & kVerticalScroll) == 0) return;
  const QRect box = edit->geometry();
  for (const Control& other : controls_) {
    if (other.def->kind != ControlKind::kPictureBox || other.widget == nullptr ||
        other.widget->parentWidget() != edit->parentWidget()) {
      continue;
    }
    const QRect track = other.widget->geometry();
    // QRect::right() is left + width - 1, so a box at left 10 and 200 wide ends at 209 and the
    // picture must start at 210. The picture must also overlap the box vertically.
    if (track.left() != box.right() + 1 || track.bottom() < box.top() ||
        track.top() > box.bottom()) {
      continue;
    }
    // The bar shares the box's parent and is raised above the picture. It stays hidden until the
    // range handler finds content to scroll.
    auto* bar = new QScrollBar(Qt::Vertical, edit->parentWidget());
    bar->setObjectName(edit->objectName() + QStringLiteral("Track"));
    bar->setStyleSheet(QString::fromLatin1(kTrackStyle));
    bar->setGeometry(track);
    bar->raise();
    bar->hide();
    // The box's own bar stays off screen but still holds the scroll range and value that the outer
    // bar mirrors.
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar* inner = edit->verticalScrollBar();
    QObject::connect(inner, &QScrollBar::rangeChanged, bar, [bar, inner](int low, int high) {
      bar->setRange(low, high);
      bar->setPageStep(inner->pageStep());
      bar->setSingleStep(inner->singleStep());
      bar->setVisible(high > low);
    });
    // The value is synced both ways. This cannot loop, because QScrollBar::setValue with the
    // current value emits nothing.
    QObject::connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    // Only the first matching picture becomes a track.
    return;
  }
}

QWidget* WindowView::MakeWidget(const ControlDef& def, QWidget* parent) {
  // The id is computed once and captured by value in each handler below.
  const ControlId id = Id(def);
  switch (def.kind) {
    case ControlKind::kImageButton: {
      ImageButton::Pictures pictures{
          assets_.Pixmap(def.picture), assets_.Variant(def.picture, "_hover"),
          assets_.Variant(def.picture, "_pressed"), assets_.Variant(def.picture, "_disabled")};
      auto* button = new ImageButton(std::move(pictures), parent);
      if (def.back_color != kNoColor) button->SetBackground(ToColor(def.back_color));
      QObject::connect(button, &QAbstractButton::clicked, this,
                       [this, id] { layer_.Fire(id, Event::kClick); });
      return button;
    }
    case ControlKind::kLabel:
    case ControlKind::kTransparentLabel: {
      auto* label = new QLabel(parent);
      label->setWordWrap((def.style & kWrap) != 0);
      label->setFont(TableFont(def.font.family, def.font.height, (def.style & kBold) != 0));
      label->setTextFormat(Qt::PlainText);
      // Only a plain label gets a fill; a transparent label keeps showing whatever lies behind it.
      if (def.kind == ControlKind::kLabel && def.back_color != kNoColor) {
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, ToColor(def.back_color));
        label->setPalette(palette);
      }
      return label;
    }
    case ControlKind::kPictureBox: {
      auto* box = new PictureBox(parent);
      box->ShowFile(assets_.Path(def.picture));
      box->on_double_click = [this, id] { layer_.Fire(id, Event::kDoubleClick); };
      return box;
    }
    case ControlKind::kListView: {
      std::vector<int> widths;
      for (const ListColumnDef& column : def.columns) widths.push_back(column.width);
      auto* list = new ReportList(widths, parent);
      list->setFont(TableFont(def.font.family, def.font.height, false));
      QPalette palette = list->palette();
      palette.setColor(QPalette::Base,
                       ToColor(def.back_color == kNoColor ? kWhite : def.back_color));
      // The selection colours are set for both groups, so a selected row looks the same whether or
      // not the window is active.
      for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor(0xDD, 0xF1, 0xEA));
        palette.setColor(group, QPalette::HighlightedText, ToColor(def.text_color));
      }
      list->setPalette(palette);
      return list;
    }
    case ControlKind::kCheckBox:
    case ControlKind::kRadioButton: {
      QAbstractButton* button = def.kind == ControlKind::kCheckBox
                                    ? static_cast<QAbstractButton*>(new QCheckBox(parent))
                                    : new QRadioButton(parent);
      // Without this, Qt would uncheck sibling radio buttons by itself, behind the model's back.
      button->setAutoExclusive(false);
      button->setFocusPolicy(Qt::NoFocus);
      // The model decides the tick; the widget shows it back after the handler ran.
      QObject::connect(button, &QAbstractButton::clicked, this, [this, id, button] {
        layer_.Fire(id, Event::kClick);
        button->setChecked(layer_.IsChecked(id));
      });
      return button;
    }
    case ControlKind::kPushButton: {
      auto* button = new QPushButton(parent);
      button->setFont(TableFont(def.font.family, def.font.height, false));
      button->setFocusPolicy(Qt::NoFocus);
      QObject::connect(button, &QPushButton::clicked, this,
                       [this, id] { layer_.Fire(id, Event::kClick); });
      return button;
    }
    case ControlKind::kEditBox: {
      const QFont font = TableFont(def.font.family, def.font.height, false);
      if ((def.style & kMultiLine) != 0) {
        auto* edit = new ByteLimitedEdit(def.max_length, parent);
        edit->setFont(font);
        edit->setVerticalScrollBarPolicy(
            (def.style & kVerticalScroll) != 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // textChanged also fires when the model's text is put in by SetProgramText. Comparing
        // against the layer first keeps that echo from firing kContentChanged.
        QObject::connect(edit, &QPlainTextEdit::textChanged, this, [this, id, edit] {
          const std::string text = edit->ProgramText();
          if (text == layer_.Text(id)) return;
          layer_.SetText(id, text);
          layer_.Fire(id, Event::kContentChanged);
        });
        return edit;
      }
      auto* edit = new QLineEdit(parent);
      edit->setFont(font);
      // A limit of zero or less leaves QLineEdit's default limit.
      if (def.max_length > 0) edit->setMaxLength(def.max_length);
      if ((def.style & kDigitsOnly) != 0) {
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
      }
      // textEdited, unlike textChanged, is not emitted by setText, so text put in by the model
      // does not come back as a user edit.
      QObject::connect(edit, &QLineEdit::textEdited, this, [this, id](const QString& value) {
        layer_.SetText(id, ToGbk(value));
        layer_.Fire(id, Event::kContentChanged);
      });
      return edit;
    }
    // These kinds get a null widget. Apply does only kInterval and kNavigate for them.
    case ControlKind::kTimer:
    case ControlKind::kServerSocket:
    case ControlKind::kClientSocket:
    case ControlKind::kMediaPlayer:
    case ControlKind::kWebBrowser:
    case ControlKind::kFileDialog:
      break;
  }
  return nullptr;
}

void WindowView::ApplyAll() {
  for (Control& control : controls_) {
    // kVisible comes last, so a control is shown only after its text, colours, position and
    // picture are in place.
    for (Property property :
         {Property::kText, Property::kTextColor, Property::kAlignment, Property::kEnabled,
          Property::kChecked, Property::kPosition, Property::kPicture, Property::kCursor,
          Property::kInterval, Property::kVisible}) {
      // -1 for the row and column means no particular cell.
      Apply(control, property, -1, -1);
    }
    if (control.def->kind == ControlKind::kListView) ApplyRows(control);
  }
}

void WindowView::ApplyControl(const ChangeNotice& notice) {
  for (Control& control : controls_) {
    // Only the first control with the notice's name is updated.
    if (control.def->name == notice.control) {
      Apply(control, notice.property, notice.row, notice.column);
      return;
    }
  }
}

void WindowView::Apply(Control& control, Property property, int row, int column) {
  const ControlDef& def = *control.def;
  const ControlId id = Id(def);
  QWidget* widget = control.widget;
  switch (property) {
    case Property::kInterval:
      if (control.timer) {
        const int interval = layer_.Interval(id);
        // A zero or negative interval stops the timer. A timer already running at the same
        // interval is not restarted, so a repeated notice of 500 leaves a 500 ms countdown in
        // progress.
        if (interval <= 0) {
          control.timer->stop();
        } else if (!control.timer->isActive() || control.timer->interval() != interval) {
          control.timer->start(interval);
        }
      }
      return;
    // This runs even when the control has no widget.
    case Property::kNavigate: {
      // Downloads go to the system's browser; only web addresses are handed over.
      const QUrl url(FromGbk(layer_.Text(id)));
      if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        QDesktopServices::openUrl(url);
      }
      return;
    }
    default:
      break;
  }
  // Every property below needs a widget.
  if (widget == nullptr) return;
  switch (property) {
    case Property::kText: {
      const QString text = FromGbk(layer_.Text(id));
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(text);
      } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(text);
      } else if (auto* edit = dynamic_cast<ByteLimitedEdit*>(widget)) {
        if (edit->ProgramText() != layer_.Text(id)) edit->SetProgramText(layer_.Text(id));
      } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        if (line->text() != text) line->setText(text);
      }
      return;
    }
    case Property::kTextColor: {
      QPalette palette = widget->palette();
      const QColor color = ToColor(layer_.TextColor(id));
      palette.setColor(QPalette::WindowText, color);
      palette.setColor(QPalette::Text, color);
      palette.setColor(QPalette::ButtonText, color);
      widget->setPalette(palette);
      return;
    }
    case Property::kAlignment:
      if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && IsLabel(def.kind)) {
        label->setAlignment(ToAlignment(layer_.Alignment(id)));
      }
      return;
    case Property::kVisible:
      widget->setVisible(layer_.IsVisible(id));
      return;
    case Property::kEnabled:
      widget->setEnabled(layer_.IsEnabled(id));
      return;
    case Property::kChecked:
      if (auto* button = qobject_cast<QAbstractButton*>(widget);
          button != nullptr && button->isCheckable()) {
        button->setChecked(layer_.IsChecked(id));
      }
      return;
    case Property::kPosition: {
      const Point position = layer_.Position(id);
      widget->move(position.left, position.top);
      return;
    }
    case Property::kPicture: {
      const std::string bytes = layer_.Picture(id);
      if (auto* box = dynamic_cast<PictureBox*>(widget)) {
        // Empty picture bytes from the model fall back to the definition's picture file.
        if (bytes.empty()) {
          box->ShowFile(assets_.Path(def.picture));
        } else {
          box->ShowBytes(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        }
      } else if (auto* button = dynamic_cast<ImageButton*>(widget)) {
        QPixmap picture;
        // With no bytes, a null pixmap is handed to the button.
        if (!bytes.empty()) {
          picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                               static_cast<uint>(bytes.size()));
        }
        button->SetRunTimePicture(picture);
      }
      return;
    }
    case Property::kCursor:
      widget->setCursor(layer_.CursorOf(id) == Cursor::kHand ? Qt::PointingHandCursor
                                                             : Qt::ArrowCursor);
      return;
    case Property::kRowAppended:
      // A negative row means the model dropped its rows. The list is emptied, and ApplyRows then
      // brings in whatever rows the model has now.
      if (auto* list = qobject_cast<QTableWidget*>(widget); list != nullptr && row < 0) {
        list->setRowCount(0);
      }
      ApplyRows(control);
      return;
    case Property::kCell:
      if (auto* list = qobject_cast<QTableWidget*>(widget)) {
        // A cell notice for a row the list does not show yet is ignored; ApplyRows reads that cell
        // when it inserts the row.
        if (row >= 0 && row < list->rowCount() && column >= 0 && column < list->columnCount()) {
          list->item(row, column)->setText(FromGbk(layer_.Cell(id, row, column)));
        }
      }
      return;
    case Property::kScroll:
      if (auto* list = dynamic_cast<ReportList*>(widget)) {
        // Missing rows are brought in first, so the row to scroll to exists.
        ApplyRows(control);
        list->ScrollToRow(row);
      }
      return;
    default:
      return;
  }
}

// Rows only ever grow while a window is open, until all go at once (a new day); a notice brings
// in every row the model has that the list does not show yet, so notices that arrive late or
// merged lose nothing.
void WindowView::ApplyRows(Control& control) {
  auto* list = qobject_cast<QTableWidget*>(control.widget);
  if (list == nullptr) return;
  const ControlId id = Id(*control.def);
  const int rows = layer_.RowCount(id);
  const QColor color = ToColor(layer_.TextColor(id));
  // Only the missing tail is added: a list showing 3 rows while the model has 5 inserts rows 3 and
  // 4.
  for (int row = list->rowCount(); row < rows; ++row) {
    list->insertRow(row);
    for (int column = 0; column < list->columnCount(); ++column) {
      auto* item = new QTableWidgetItem(FromGbk(layer_.Cell(id, row, column)));
      // The text colour is read once, at insertion time.
      item->setForeground(color);
      list->setItem(row, column, item);
    }
  }
}

void WindowView::ApplyWindow(Property property) {
  const std::string_view name = def_.name;
  switch (property) {
    case Property::kWindowVisible:
      if (layer_.IsWindowVisible(name)) {
        // A window the model marks as minimised is not shown here; Minimise decides what happens
        // to it.
        if (!layer_.IsMinimised(name)) show();
      } else {
        hide();
      }
      return;
    case Property::kMinimised:
      Minimise(layer_.IsMinimised(name));
      return;
    case Property::kCentred:
      Centre();
      return;
    case Property::kActivated:
      if (isVisible()) {
        raise();
        activateWindow();
      }
      return;
    case Property::kStaysOnTop: {
      const bool was_visible = isVisible();
      // Changing a window flag hides a visible widget in Qt, so the window is shown again
      // afterwards.
      setWindowFlag(Qt::WindowStaysOnTopHint, layer_.StaysOnTop(name));
      if (was_visible) show();
      return;
    }
    default:
      return;
  }
}

void WindowView::Minimise(bool minimised) {
  const bool visible = layer_.IsWindowVisible(def_.name);
  const bool managed = hooks_.window_manager_running && hooks_.window_manager_running();
  if (minimised) {
    // With no window manager there is nobody to iconify the window: it leaves the screen.
    if (managed) {
      // Not when the manager minimised it itself: the model only follows then.
      minimising_ = !isMinimized() && handle_ != nullptr && handle_->isExposed();
      // A new minimise cancels any restore still waiting to be defended in changeEvent.
      restoring_ = false;
      showMinimized();
    } else {
      hide();
    }
  } else if (visible) {
    // The window counts as off screen if a minimise is pending or the native window is not
    // exposed. Only then does restoring_ stay set, so that a late minimised state from the manager
    // is undone in changeEvent.
    const bool off_screen = minimising_ || handle_ == nullptr || !handle_->isExposed();
    minimising_ = false;
    showNormal();
    restoring_ = managed && off_screen;
  }
}

void WindowView::Centre() {
  const QScreen* screen =
      this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  // On a screen at x 0 and 1920 wide, a 400-wide window is moved to x 760.
  move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void WindowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A window with no background picture is painted white.
  if (background_.isNull()) {
    painter.fillRect(rect(), Qt::white);
  } else {
    painter.drawPixmap(0, 0, background_);
  }
}

void WindowView::mousePressEvent(QMouseEvent* event) {
  // Other buttons, and windows that are not draggable, get the base handling.
  if (event->button() != Qt::LeftButton || !def_.draggable) return QWidget::mousePressEvent(event);
  // On X the window manager's own move (_NET_WM_MOVERESIZE) is not honoured for a frameless
  // window by every manager, and some keep moving after a double-click: the window moves itself.
  if (QGuiApplication::platformName() != QLatin1String("xcb") && windowHandle() != nullptr &&
      windowHandle()->startSystemMove()) {
    return;
  }
  dragging_ = true;
  // The offset keeps the grab point under the pointer: a window at (100, 100) pressed at (150,
  // 120) stores (50, 20), and a pointer at (300, 200) then moves the window to (250, 180).
  drag_offset_ = event->globalPosition().toPoint() - pos();
}

void WindowView::mouseMoveEvent(QMouseEvent* event) {
  // Checking the button as well ends a drag whose release never arrived.
  if (dragging_ && (event->buttons() & Qt::LeftButton) != 0) {
    move(event->globalPosition().toPoint() - drag_offset_);
  }
}

void WindowView::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

void WindowView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && def_.esc_closes) {
    // The same request as the system's close: a window with a close handler ends its own way.
    if (!layer_.Fire({def_.name, {}}, Event::kCloseQuery)) layer_.Close(def_.name);
    return;
  }
  QWidget::keyPressEvent(event);
}

void WindowView::closeEvent(QCloseEvent* event) {
  // The model owns the window's life: the system's close is a request to it.
  event->ignore();
  // The hook runs only when no close-query handler took the event and the hook is set.
  if (!layer_.Fire({def_.name, {}}, Event::kCloseQuery) && hooks_.unhandled_close) {
    hooks_.unhandled_close(*this);
  }
}

void WindowView::changeEvent(QEvent* event) {
  // Each activation calls this; FireFirstActivation itself checks only that the window has been
  // created.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FireFirstActivation();
  if (event->type() == QEvent::WindowStateChange) {
    const bool minimised = isMinimized();
    if (minimised && restoring_) {
      // The manager's answer to a minimise the model has taken back since (carried out late,
      // or read from properties it has not updated yet): the restore stands.
      QTimer::singleShot(0, this, [this] {
        // The state is checked again when the deferred call runs, because the model or the window
        // may have changed in between.
        if (isMinimized() && !layer_.IsMinimised(def_.name) && layer_.IsWindowVisible(def_.name)) {
          showNormal();
        }
      });
    } else if (!(minimising_ && !minimised) && minimised != layer_.IsMinimised(def_.name)) {
      // Until the manager has taken the window off screen, Qt may read a passing state of the
      // manager's as "restored"; handing that to the model would restore the window for real.
      layer_.SetMinimised(def_.name, minimised);
    }
  }
  QWidget::changeEvent(event);
}

void WindowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The native window can change between shows, so the expose filter moves to the current handle
  // and is never installed twice.
  if (QWindow* handle = windowHandle(); handle != handle_) {
    if (handle_) handle_->removeEventFilter(this);
    handle_ = handle;
    if (handle_) handle_->installEventFilter(this);
  }
  // A display without a window manager never activates a window by itself.
  QTimer::singleShot(0, this, [this] { FireFirstActivation(); });
}

bool WindowView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == handle_ && event->type() == QEvent::Expose) {
    // Off screen, a minimise was carried out; on screen again, a restore.
    if (handle_->isExposed()) {
      restoring_ = false;
    } else {
      minimising_ = false;
    }
  }
  // The base result is passed on, so the handle's events are never swallowed.
  return QWidget::eventFilter(watched, event);
}

void WindowView::FireFirstActivation() {
  // Not while the window's creation handler still runs (the disclaimer it holds open is a gate:
  // nothing may start behind it); the shell fires it once the creation is over.
  if (!layer_.IsCreated(def_.name)) return;
  layer_.Fire({def_.name, {}}, Event::kFirstActivation);
}

}  // namespace lanling::gui
