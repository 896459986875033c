#include "app/qt/shell.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <thread>

#include "app/qt/qt_text.h"
#include "app/qt/window_view.h"
#include "app/qt/x11_platform.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling::gui {
namespace {

constexpr int kMenuOffset = 5;

bool IsWindowProperty(Property property) {
  switch (property) {
    case Property::kOpened:
    case Property::kClosed:
    case Property::kWindowVisible:
    case Property::kMinimised:
    case Property::kCentred:
    case Property::kActivated:
    case Property::kStaysOnTop:
      return true;
    default:
      return false;
  }
}

// Stands in for a missing program icon, so that the tray still has something to show.
QIcon PlainIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x2D, 0x97, 0x80));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
  return QIcon(pixmap);
}

}  // namespace

Shell::Shell(WindowLayer& layer)
    : layer_(layer),
      hot_keys_([this](int id) { layer_.Fire(main_window::kHotKeyReceiver, Event::kHotKey, id); }),
      compositor_([this](bool running) {
        for (const auto& [name, view] : views_) view->SetShadowed(running);
      }),
      self_(std::make_shared<Shell*>(this)) {
  BuildMenu();
  // Modal windows are kept by hand rather than by Qt's modality, which would block the tray too.
  QCoreApplication::instance()->installEventFilter(this);
  connect(&tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            std::int64_t notification = 0;
            switch (reason) {
              case QSystemTrayIcon::Trigger:
                notification = 1;
                break;
              case QSystemTrayIcon::DoubleClick:
                notification = 2;
                break;
              case QSystemTrayIcon::Context:
                notification = 3;
                break;
              default:
                return;
            }
            layer_.Fire({kMainWindow, {}}, Event::kTrayNotification, notification);
          });
  layer_.SetEventPump(
      std::this_thread::get_id(),
      [this](const std::function<bool()>& finished) { PumpUntil(finished); },
      [weak = std::weak_ptr<Shell*>(self_)](std::chrono::steady_clock::time_point at) {
        WakeAt(weak, at);
      });
  std::weak_ptr<Shell*> weak = self_;
  listener_ = layer_.AddListener([weak](const ChangeNotice& notice) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, notice] {
          if (auto shell = weak.lock()) (*shell)->Apply(notice);
        },
        Qt::QueuedConnection);
  });
}

Shell::~Shell() {
  QCoreApplication::instance()->removeEventFilter(this);
  layer_.RemoveListener(listener_);
  layer_.SetEventPump({}, nullptr);
  self_.reset();
  tray_.hide();
  views_.clear();
}

void Shell::BuildMenu() {
  const WindowDef* main = layer_.Definition(kMainWindow);
  for (const MenuItemDef& item : main->menu) {
    QAction* action = menu_.addAction(FromUtf8(item.name));
    action->setEnabled(item.enabled);
    const std::string_view name = item.name;
    connect(action, &QAction::triggered, this, [this, name] {
      layer_.Fire({kMainWindow, name}, Event::kClick);
    });
    menu_actions_[std::string(item.name)] = action;
  }
}

bool Shell::eventFilter(QObject* watched, QEvent* event) {
  if (modal_views_.empty() || !watched->isWidgetType()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
      break;
    default:
      return false;
  }
  const auto* view = dynamic_cast<const WindowView*>(static_cast<QWidget*>(watched)->window());
  if (view == nullptr || view->definition().name == modal_views_.back()) return false;
  // The newest modal window has the user's hands; a click elsewhere brings it forward.
  if (event->type() == QEvent::MouseButtonPress) {
    if (WindowView* modal = View(modal_views_.back())) {
      modal->raise();
      modal->activateWindow();
    }
  }
  return true;
}

WindowView* Shell::View(std::string_view window) const {
  auto found = views_.find(window);
  return found == views_.end() ? nullptr : found->second.get();
}

void Shell::Apply(const ChangeNotice& notice) {
  if (notice.property == Property::kOpened) return OpenView(notice.window);
  if (notice.property == Property::kClosed) return CloseView(notice.window);
  if (notice.property == Property::kMenuItemEnabled) {
    auto found = menu_actions_.find(notice.control);
    if (found != menu_actions_.end()) {
      found->second->setEnabled(layer_.IsMenuItemEnabled({notice.window, notice.control}));
    }
    return;
  }
  WindowView* view = View(notice.window);
  if (view == nullptr) return;
  if (IsWindowProperty(notice.property)) {
    view->ApplyWindow(notice.property);
  } else {
    view->ApplyControl(notice);
  }
}

void Shell::OpenView(const std::string& window) {
  if (!layer_.IsOpen(window) || View(window) != nullptr) return;
  const WindowDef* def = layer_.Definition(window);
  WindowView::Hooks hooks;
  hooks.unhandled_close = [this](WindowView& view) {
    if (view.definition().name == kMainWindow) {
      Quit(0);
    } else {
      layer_.Close(view.definition().name);
    }
  };
  hooks.window_manager_running = [] { return WindowManagerRunning(); };
  auto view = std::make_unique<WindowView>(layer_, *def, assets_, std::move(hooks));
  WindowView& shown = *view;
  views_.emplace(window, std::move(view));
  shown.ApplyAll();
  if (def->centred) {
    shown.Centre();
  } else {
    shown.move(def->left, def->top);
  }
  if (!def->menu.empty()) {
    for (const MenuItemDef& item : def->menu) {
      menu_actions_[std::string(item.name)]->setEnabled(
          layer_.IsMenuItemEnabled({def->name, item.name}));
    }
  }
  if (layer_.IsModal(window)) modal_views_.push_back(window);
  if (layer_.IsWindowVisible(window)) {
    shown.show();
    shown.raise();
    shown.activateWindow();
  }
}

void Shell::CloseView(const std::string& window) {
  auto found = views_.find(window);
  if (found == views_.end()) return;
  // The view may be inside one of its own signal handlers: it goes once control is back in
  // the event loop.
  WindowView* view = found->second.release();
  views_.erase(found);
  std::erase(modal_views_, window);
  view->hide();
  view->deleteLater();
}

// The loop sleeps until an event arrives; every model change posts one (the listener), and the
// model asks for a wake when a stop or a deadline needs one. `finished` is checked each time the
// loop has run out of events, just before it would sleep.
void Shell::PumpUntil(const std::function<bool()>& finished) {
  if (quitting_ || finished()) return;
  QEventLoop loop;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  const QMetaObject::Connection check =
      connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (quitting_ || finished()) loop.quit();
      });
  loop.exec();
  disconnect(check);
}

void Shell::WakeAt(const std::weak_ptr<Shell*>& weak, std::chrono::steady_clock::time_point at) {
  const auto wake = [weak, at] {
    const auto shell = weak.lock();
    if (!shell) return;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
    // The timer's own event is the wake. A timer may fire a little early; it then sets itself
    // again, or the loop would sleep past the deadline until some other event came.
    if (left.count() > 0) {
      QTimer::singleShot(left, Qt::PreciseTimer, *shell, [weak, at] { WakeAt(weak, at); });
    }
  };
  if (const auto shell = weak.lock(); shell && (*shell)->OnInterfaceThread()) {
    wake();
    return;
  }
  // From another thread the posted call itself wakes the loop.
  QMetaObject::invokeMethod(QCoreApplication::instance(), wake, Qt::QueuedConnection);
}

bool Shell::OnInterfaceThread() const { return QThread::currentThread() == thread(); }

void Shell::Post(std::function<void()> work) {
  if (OnInterfaceThread()) {
    work();
    return;
  }
  std::weak_ptr<Shell*> weak = self_;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak, work = std::move(work)] {
        if (weak.lock()) work();
      },
      Qt::QueuedConnection);
}

void Shell::AddTrayIcon(std::string_view tooltip) {
  Post([this, text = FromGbk(tooltip)] {
    QIcon picture = assets_.Icon(layer_.Definition(kMainWindow)->icon);
    tray_.setIcon(picture.isNull() ? PlainIcon() : picture);
    tray_.setToolTip(text);
    tray_.show();
  });
}

void Shell::SetTrayTooltip(std::string_view tooltip) {
  Post([this, text = FromGbk(tooltip)] { tray_.setToolTip(text); });
}

void Shell::RemoveTrayIcon() {
  Post([this] { tray_.hide(); });
}

void Shell::PopupMenu() {
  Post([this] {
    const QPoint cursor = QCursor::pos();
    const QSize size = menu_.sizeHint();
    // The menu's top-right corner sits just above and left of the pointer.
    menu_.popup(QPoint(cursor.x() - kMenuOffset - size.width(), cursor.y() - kMenuOffset));
  });
}

int Shell::RegisterHotKey(int virtual_key) {
  if (virtual_key < 'A' || virtual_key > 'Z') return 0;
  // The answer comes from the interface thread's own X connection; a worker would have to wait.
  if (!OnInterfaceThread()) {
    std::fprintf(stderr, "lanling: hot keys are registered on the interface thread only\n");
    return 0;
  }
  return hot_keys_.Register(static_cast<char>(virtual_key));
}

void Shell::OpenUrl(std::string_view address) {
  QUrl url = QUrl::fromEncoded(QByteArray(address.data(), static_cast<qsizetype>(address.size())));
  // Only the web's own addresses go to the browser: an address from the network must not open a
  // local file or start a program through a handler.
  if (url.scheme() != "http" && url.scheme() != "https") return;
  Post([url = std::move(url)] { QDesktopServices::openUrl(url); });
}

std::string Shell::GrabScreenPng() {
  // Over a connection of its own: the feedback worker asks, and must not wait for this thread.
  const QImage screen = GrabScreen();
  if (screen.isNull()) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!screen.save(&buffer, "PNG")) return {};
  return png.toStdString();
}

std::optional<std::filesystem::path> Shell::ChooseFile(const std::filesystem::path& folder,
                                                       std::string_view title) {
  // A dialog lives on the interface thread; a worker would have to wait for the user.
  if (!OnInterfaceThread()) return std::nullopt;
  const QString chosen = QFileDialog::getOpenFileName(nullptr, FromGbk(title),
                                                      QString::fromStdString(folder.string()));
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

void Shell::Quit(int code) {
  quitting_ = true;
  QCoreApplication::exit(code);
}

}  // namespace lanling::gui
