// The shell in this process on a private X display: what it offers workers and what the user's
// hands reach, driven through the X server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMovie>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/shell.h"
#include "app/qt/window_shadow.h"
#include "app/qt/window_view.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "tests/gui/x_display.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"
#include "ui/dialog_windows.h"
#include "ui/feedback_window.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

using namespace std::chrono_literals;
using testing::CountNear;
using testing::XDisplay;
namespace mw = main_window;
namespace fw = feedback_window;

constexpr QRgb kStrip = qRgb(0x2D, 0x97, 0x80);
const QRect kTitleStrip(0, 0, 520, 34);  // of MainWindow, left of its two buttons

std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

std::string Utf8Text(const QWidget& edit) {
  if (const auto* lines = qobject_cast<const QPlainTextEdit*>(&edit)) {
    return lines->toPlainText().toStdString();
  }
  if (const auto* line = qobject_cast<const QLineEdit*>(&edit)) return line->text().toStdString();
  return {};
}

class ShellPortsTest : public ::testing::Test {
 protected:
  // One display and one application for the suite: Qt allows one application a process.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    display_ = new XDisplay;
    if (!display_->Start(dir_->path())) return;
    chmod((dir_->path() / "runtime").c_str(), 0700);
    for (const std::string& entry : display_->Environment()) {
      const auto equals = entry.find('=');
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    static int argc = 1;
    static char name[] = "shell_ports_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    delete display_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_NE(app_, nullptr) << "Xvfb did not start";
    layer_ = std::make_unique<WindowLayer>(ProgramWindows());
    shell_ = std::make_unique<gui::Shell>(*layer_);
  }
  void TearDown() override {
    for (const WindowDef& window : ProgramWindows()) layer_->Close(window.name);
    Pump([] { return false; }, 200ms);
    shell_.reset();
    layer_.reset();
  }

  // Takes the interface thread's events until `done`, or until the deadline.
  static bool Pump(const std::function<bool()>& done, std::chrono::milliseconds deadline = 60s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  // Takes events until the model's changes so far reach the windows: they are posted in order.
  static bool Applied() {
    bool applied = false;
    QMetaObject::invokeMethod(
        app_, [&] { applied = true; }, Qt::QueuedConnection);
    return Pump([&] { return applied; });
  }

  // Opens `window` without waiting and takes events until it is on screen: the window manager
  // has mapped it where the shell believes it is, and the shell knows it is shown.
  bool Show(std::string_view window) {
    (void)layer_->Open(window, OpenMode::kModeless);
    return Pump([&] {
      const gui::WindowView* view = shell_->View(window);
      return view != nullptr && view->isVisible() && view->windowHandle()->isExposed() &&
             display_->Geometry(static_cast<unsigned long>(view->winId())) == view->geometry();
    });
  }

  [[nodiscard]] QRect OnScreen(std::string_view window, const QRect& control) const {
    return control.translated(shell_->View(window)->geometry().topLeft());
  }
  [[nodiscard]] QRect OnScreen(ControlId control) const {
    const WindowDef* def = layer_->Definition(control.window);
    for (const ControlDef& each : def->controls) {
      if (each.name == control.control) {
        return OnScreen(control.window, QRect(each.left, each.top, each.width, each.height));
      }
    }
    ADD_FAILURE() << "no control " << control.control;
    return {};
  }
  void Click(ControlId control) const {
    const QPoint centre = OnScreen(control).center();
    display_->Click(centre.x(), centre.y());
  }

  template <typename T>
  [[nodiscard]] T* Widget(ControlId control) const {
    return shell_->View(control.window)
        ->findChild<T*>(QString::fromUtf8(control.control.data(),
                                          static_cast<qsizetype>(control.control.size())));
  }

  // The X window of a view.
  [[nodiscard]] unsigned long XWindow(std::string_view window) const {
    return static_cast<unsigned long>(shell_->View(window)->winId());
  }

  // Where the X server shows a shadow window; empty when none is mapped.
  [[nodiscard]] static std::optional<QRect> ShadowOnScreen() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() != QLatin1String("WindowShadow") ||
          !widget->testAttribute(Qt::WA_WState_Created)) {
        continue;
      }
      if (auto place = display_->Geometry(static_cast<unsigned long>(widget->winId()))) {
        return place;
      }
    }
    return std::nullopt;
  }

  // Whether the screen is darkened just outside `edge` (a point on a window's left edge), as a
  // shadow darkens it; a shadow without a compositor would be black there.
  static bool Shaded(const QPoint& edge) {
    const QImage screen = display_->Screenshot();
    return qGray(screen.pixel(edge - QPoint(1, 0))) + 20 <
           qGray(screen.pixel(edge - QPoint(40, 0)));
  }

  // Presses the left button at `from`, moves by `by` in four steps and lets go.
  static void Drag(const QPoint& from, const QPoint& by) {
    std::string command = "xdotool mousemove --sync " + std::to_string(from.x()) + " " +
                          std::to_string(from.y()) + " mousedown 1";
    for (int step = 1; step <= 4; ++step) {
      command += " mousemove --sync " + std::to_string(from.x() + by.x() * step / 4) + " " +
                 std::to_string(from.y() + by.y() * step / 4);
    }
    display_->Do(command + " mouseup 1");
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline XDisplay* display_ = nullptr;
  static inline QApplication* app_ = nullptr;
  std::unique_ptr<WindowLayer> layer_;
  std::unique_ptr<gui::Shell> shell_;
};

TEST_F(ShellPortsTest, AWorkerGrabsTheScreenWithoutTheInterfaceThread) {
  ASSERT_TRUE(Show(kMainWindow));
  const QRect strip = OnScreen(kMainWindow, kTitleStrip);
  ASSERT_TRUE(Pump([&] { return CountNear(display_->Screenshot(), strip, kStrip, 12) > 0; }));

  auto grab = std::async(std::launch::async, [&] { return shell_->GrabScreenPng(); });
  // This thread takes no events meanwhile: a grab that needed it would not come back.
  const bool returned = grab.wait_for(60s) == std::future_status::ready;
  if (!returned) Pump([&] { return grab.wait_for(0s) == std::future_status::ready; });
  ASSERT_TRUE(returned);
  const std::string png = grab.get();
  const QImage screen = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                         static_cast<int>(png.size()), "PNG")
                            .convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(screen.size(), QSize(XDisplay::kWidth, XDisplay::kHeight));
  // The strip in its own colour: red and blue in their places.
  EXPECT_GT(CountNear(screen, strip, kStrip, 12), strip.width() * strip.height() / 2);
}

TEST_F(ShellPortsTest, HotKeysWorkWithTheLockKeysAndOneHeldElsewhereIsRefused) {
  ASSERT_TRUE(Show(kMainWindow));  // whose hidden label receives the presses
  // Another program holds Alt+Q.
  xcb_connection_t* other = xcb_connect(display_->display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
  xcb_keycode_t* q = xcb_key_symbols_get_keycode(symbols, 'q');
  ASSERT_NE(q, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  std::free(
      xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_1, q[0],
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
  std::free(q);
  xcb_key_symbols_free(symbols);

  EXPECT_EQ(shell_->RegisterHotKey('Q'), 0);
  // Only the interface thread registers: a worker gets a refusal, not a wait.
  EXPECT_EQ(std::async(std::launch::async, [&] { return shell_->RegisterHotKey('Y'); }).get(), 0);
  // Identifiers count registrations from 33001, the refused one included.
  const int id = shell_->RegisterHotKey('X');
  ASSERT_EQ(id, 33002);

  std::vector<std::int64_t> pressed;
  layer_->On(mw::kHotKeyReceiver, Event::kHotKey,
             [&](const EventArgs& args) { pressed.push_back(args.param); });
  // NumLock on; CapsLock on as well; NumLock off again.
  const char* locks[] = {"", "Num_Lock", "Caps_Lock", "Num_Lock"};
  for (const char* lock : locks) {
    SCOPED_TRACE(lock);
    if (*lock != 0) display_->Key(lock);
    display_->Key("alt+x");
    const std::size_t before = pressed.size();
    EXPECT_TRUE(Pump([&] { return pressed.size() > before; }));
  }
  display_->Key("Caps_Lock");
  EXPECT_EQ(pressed, std::vector<std::int64_t>(4, id));
  xcb_disconnect(other);
}

TEST_F(ShellPortsTest, AModalWindowKeepsTheUsersHandsFromTheOthersButNotFromTheTray) {
  ASSERT_TRUE(Show(kMainWindow));
  shell_->AddTrayIcon("tray");
  std::vector<std::int64_t> tray_notifications;
  layer_->On({kMainWindow, {}}, Event::kTrayNotification,
             [&](const EventArgs& args) { tray_notifications.push_back(args.param); });
  int switch_clicks = 0;
  int cancels = 0;
  layer_->On(mw::kVoiceOn, Event::kClick, [&](const EventArgs&) { ++switch_clicks; });
  layer_->On(confirm_window::kCancelButton, Event::kClick, [&](const EventArgs&) {
    ++cancels;
    layer_->Close(kConfirmWindow);
  });
  std::jthread opener(
      [&](std::stop_token stop) { (void)layer_->Open(kConfirmWindow, OpenMode::kModal, stop); });
  ASSERT_TRUE(Pump([&] {
    const gui::WindowView* view = shell_->View(kConfirmWindow);
    return view != nullptr && view->isVisible();
  }));
  ASSERT_FALSE(OnScreen(kConfirmWindow, shell_->View(kConfirmWindow)->rect())
                   .intersects(OnScreen(mw::kVoiceOn)));

  // The tray still answers: the owner can reach its menu while a question is open.
  std::optional<QRect> tray;
  std::istringstream tray_ids(display_->Do("xdotool search --class trayer"));
  for (std::string id; !tray && tray_ids >> id;) tray = display_->Geometry(std::stoul(id));
  ASSERT_TRUE(tray.has_value()) << "no tray host";
  const QPoint icon = tray->topLeft() + QPoint(tray->height() / 2, tray->height() / 2);
  ASSERT_TRUE(Pump([&] {
    display_->Click(icon.x(), icon.y(), 3);
    return Pump([&] { return !tray_notifications.empty(); }, 1s);
  }));
  EXPECT_EQ(tray_notifications.front(), 3);

  // The X server delivers clicks in order: once the dialog's own click has arrived, the one on
  // the main window before it was handled too.
  Click(mw::kVoiceOn);
  Click(confirm_window::kCancelButton);
  ASSERT_TRUE(Pump([&] { return cancels == 1; }));
  EXPECT_EQ(switch_clicks, 0);

  ASSERT_TRUE(Pump([&] { return shell_->View(kConfirmWindow) == nullptr; }));
  opener.join();
  Click(mw::kVoiceOn);
  EXPECT_TRUE(Pump([&] { return switch_clicks == 1; }));
}

TEST_F(ShellPortsTest, EditBoxesKeepTheirLimitsAgainstTyping) {
  ASSERT_TRUE(Show(kFeedbackWindow));
  struct Case {
    ControlId edit;
    std::string start;  // GBK
    const char* keys;   // xdotool commands, one a line
    std::string kept;   // GBK
    QString clipboard;  // what ctrl+v pastes
  };
  // A long paste is cut where the box is full; the text after the cursor stays.
  const int paste_units = 10000;  // "收a\n" takes 5 bytes as held
  const int fitting_units = (fw::kContentMaxBytes - 2) / 5;
  const Case cases[] = {
      // The multi-line box counts GBK bytes: after 2000 characters one byte is left, so one of
      // the two typed letters fits.
      {fw::kContentEdit,
       Repeat("收"_gbk, fw::kContentMaxBytes / 2 - 1) + "a",
       "type bc",
       Repeat("收"_gbk, fw::kContentMaxBytes / 2 - 1) + "ab",
       {}},
      // A line break is held as CR LF and counts two bytes.
      {fw::kContentEdit,
       std::string(fw::kContentMaxBytes - 3, 'a'),
       "type b\nkey Return\ntype c",
       std::string(fw::kContentMaxBytes - 3, 'a') + "b\r\n",
       {}},
      // The contact box takes twelve digits and nothing else.
      {fw::kContactEdit, "", "type 12345abc678901234", "123456789012", {}},
      {fw::kContentEdit, "尾"_gbk, "key ctrl+Home\nkey ctrl+v",
       Repeat("收a\r\n"_gbk, fitting_units) + "收a"_gbk + "尾"_gbk,
       QString::fromUtf8("收a\n").repeated(paste_units)},
  };
  int radio_clicks = 0;
  layer_->On(fw::kSuggestionRadio, Event::kClick, [&](const EventArgs&) { ++radio_clicks; });
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.edit.control));
    layer_->SetText(each.edit, each.start);
    if (!each.clipboard.isEmpty()) QGuiApplication::clipboard()->setText(each.clipboard);
    const auto* widget =
        shell_->View(kFeedbackWindow)
            ->findChild<const QWidget*>(QString::fromUtf8(
                each.edit.control.data(), static_cast<qsizetype>(each.edit.control.size())));
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(Pump([&] { return Utf8Text(*widget) == GbkToUtf8(each.start); }));
    Click(each.edit);
    // The window manager hands the focus over after the click: keys before it go elsewhere.
    ASSERT_TRUE(Pump([&] { return widget->hasFocus() && widget->isActiveWindow(); }));
    display_->Key("ctrl+End");
    std::istringstream commands(each.keys);
    for (std::string command; std::getline(commands, command);) display_->Do("xdotool " + command);
    // Events arrive in order: once the click after the typing is in, every key was handled.
    const int clicks = radio_clicks;
    Click(fw::kSuggestionRadio);
    ASSERT_TRUE(Pump([&] { return radio_clicks > clicks; }));
    const std::string text = layer_->Text(each.edit);
    EXPECT_EQ(text.size(), each.kept.size());
    EXPECT_TRUE(text == each.kept)
        << "ends with "
        << GbkToUtf8(text.substr(text.size() - std::min<std::size_t>(text.size(), 16)));
  }
}

// The feedback window's fields sit in frames its picture draws: one line around each, not two.
TEST_F(ShellPortsTest, EachFeedbackFieldHasOneFrame) {
  ASSERT_TRUE(Show(kFeedbackWindow));
  QImage screen;
  const QRgb frame = qRgb(0xA4, 0xB9, 0x7F);
  // The frame lines met going from 8 px outside a field's edge to 8 px inside it.
  const auto lines_met = [&](QPoint at, const QPoint& step) {
    int lines = 0;
    bool on_line = false;
    for (int i = 0; i < 16; ++i, at += step) {
      const bool here = testing::Near(screen.pixel(at), frame, 40);
      if (here && !on_line) ++lines;
      on_line = here;
    }
    return lines;
  };
  // Once the window is drawn.
  const QRect content = OnScreen(fw::kContentEdit);
  ASSERT_TRUE(Pump([&] {
    screen = display_->Screenshot();
    return lines_met({content.left() - 8, content.center().y()}, {1, 0}) > 0;
  }));
  for (const ControlId field : {fw::kContentEdit, fw::kContactEdit}) {
    SCOPED_TRACE(std::string(field.control));
    const QRect box = OnScreen(field);
    EXPECT_EQ(lines_met({box.left() - 8, box.center().y()}, {1, 0}), 1);
    EXPECT_EQ(lines_met({box.center().x(), box.top() - 8}, {0, 1}), 1);
    EXPECT_EQ(lines_met({box.center().x(), box.bottom() + 8}, {0, -1}), 1);
  }
  EXPECT_EQ(lines_met(OnScreen(fw::kContactEdit).topRight() + QPoint(8, 11), {-1, 0}), 1);
}

// The bar the picture beside the feedback box draws scrolls the box: a click low on it pages
// down, as a scroll bar does.
TEST_F(ShellPortsTest, TheFeedbackBoxScrollsByTheBarBesideIt) {
  ASSERT_TRUE(Show(kFeedbackWindow));
  layer_->SetText(fw::kContentEdit, Repeat("收款播报很及时。\r\n"_gbk, 40));
  const auto* box = Widget<QPlainTextEdit>(fw::kContentEdit);
  ASSERT_NE(box, nullptr);
  const QScrollBar* lines = box->verticalScrollBar();
  ASSERT_TRUE(Pump([&] { return lines->maximum() > 0; }));
  ASSERT_EQ(lines->value(), 0);
  const QRect bar = OnScreen(fw::kScrollBarPicture);
  display_->Click(bar.center().x(), bar.bottom() - 20);
  EXPECT_TRUE(Pump([&] { return lines->value() > 0; }));
}

TEST_F(ShellPortsTest, TheShadowFollowsItsWindowUnderTheWindowManager) {
  ASSERT_TRUE(display_->WindowManagerRunning());
  ASSERT_TRUE(Show(kMainWindow));
  const unsigned long main = XWindow(kMainWindow);
  const auto around = [&] {
    const std::optional<QRect> place = display_->Geometry(main);
    return place ? std::optional<QRect>(gui::WindowShadow::Around(*place, 10)) : std::nullopt;
  };
  const auto shadow_around_window = [&] {
    const std::optional<QRect> shadow = ShadowOnScreen();
    return shadow && shadow == around();
  };
  const std::optional<QRect> shown = display_->Geometry(main);
  ASSERT_TRUE(shown);
  const QRect start = *shown;
  const QPoint first_edge(start.left(), start.center().y());
  ASSERT_TRUE(Pump([&] { return shadow_around_window() && Shaded(first_edge); }));

  // On another desktop the manager unmaps the window; its shadow goes with it, and comes back.
  display_->Do("xdotool set_desktop 1");
  ASSERT_TRUE(Pump([&] { return !display_->Geometry(main); }));
  EXPECT_TRUE(Pump([&] { return !ShadowOnScreen() && !Shaded(first_edge); }));
  display_->Do("xdotool set_desktop 0");
  ASSERT_TRUE(Pump([&] { return display_->Geometry(main).has_value(); }));
  EXPECT_TRUE(Pump([&] { return shadow_around_window() && Shaded(first_edge); }));

  // Minimised and restored by the manager's hands, and by the model's.
  display_->Do("xdotool windowminimize " + std::to_string(main));
  ASSERT_TRUE(Pump([&] { return layer_->IsMinimised(kMainWindow); }));
  EXPECT_TRUE(Pump([&] { return !ShadowOnScreen() && !Shaded(first_edge); }));
  display_->Do("xdotool windowactivate " + std::to_string(main));
  ASSERT_TRUE(Pump([&] { return !layer_->IsMinimised(kMainWindow); }));
  EXPECT_TRUE(Pump([&] { return shadow_around_window() && Shaded(first_edge); }));
  layer_->SetMinimised(kMainWindow, true);
  EXPECT_TRUE(Pump([&] { return !ShadowOnScreen() && !Shaded(first_edge); }));
  layer_->SetMinimised(kMainWindow, false);
  EXPECT_TRUE(Pump([&] { return shadow_around_window() && Shaded(first_edge); }));

  // Dragged by the title strip: the window moves by the drag's distance, the shadow along.
  const std::optional<QRect> placed = display_->Geometry(main);
  ASSERT_TRUE(placed);
  const QRect before_drag = *placed;
  Drag(before_drag.topLeft() + QPoint(200, 17), QPoint(60, 40));
  ASSERT_TRUE(Pump([&] {
    const std::optional<QRect> now = display_->Geometry(main);
    return now && now->topLeft() == before_drag.topLeft() + QPoint(60, 40);
  })) << "window at "
      << display_->Geometry(main).value_or(QRect()).x() << ","
      << display_->Geometry(main).value_or(QRect()).y();
  const QPoint moved_edge = first_edge + QPoint(60, 40);
  EXPECT_TRUE(Pump([&] { return shadow_around_window() && Shaded(moved_edge); }));

  // A double-click on the strip, then the pointer wanders off with no button held: the window
  // stays. The click on the switch after them arrives once they were handled.
  int switch_clicks = 0;
  layer_->On(mw::kVoiceOn, Event::kClick, [&](const EventArgs&) { ++switch_clicks; });
  const std::optional<QRect> dragged = display_->Geometry(main);
  ASSERT_TRUE(dragged);
  const QRect before_double = *dragged;
  const QPoint strip = before_double.topLeft() + QPoint(200, 17);
  display_->Do("xdotool mousemove --sync " + std::to_string(strip.x()) + " " +
               std::to_string(strip.y()) + " click --repeat 2 --delay 80 1 mousemove --sync " +
               std::to_string(strip.x() + 50) + " " + std::to_string(strip.y() + 120));
  Click(mw::kVoiceOn);
  ASSERT_TRUE(Pump([&] { return switch_clicks == 1; }));
  EXPECT_EQ(display_->Geometry(main), before_double);
  EXPECT_EQ(shell_->View(kMainWindow)->geometry().topLeft(), before_double.topLeft());

  layer_->Close(kMainWindow);
  EXPECT_TRUE(Pump([&] { return !ShadowOnScreen() && !Shaded(moved_edge); }));
}

// A compositor that starts after the program gives its windows their shadows; one that stops
// takes them away rather than leaving black frames.
TEST_F(ShellPortsTest, TheShadowComesAndGoesWithTheCompositor) {
  struct RestartCompositor {
    ~RestartCompositor() { display_->StartCompositor(); }
  } restart;
  ASSERT_TRUE(display_->StopCompositor());
  ASSERT_TRUE(Show(kMainWindow));
  const std::optional<QRect> shown = display_->Geometry(XWindow(kMainWindow));
  ASSERT_TRUE(shown);
  const QRect start = *shown;
  const QPoint edge(start.left(), start.center().y());
  // Shown with no compositor: no shadow window, so no black frame.
  EXPECT_TRUE(Pump([&] { return !ShadowOnScreen() && !Shaded(edge); }));

  ASSERT_TRUE(display_->StartCompositor());
  EXPECT_TRUE(Pump([&] { return ShadowOnScreen() && Shaded(edge); }));

  ASSERT_TRUE(display_->StopCompositor());
  EXPECT_TRUE(Pump([&] { return !ShadowOnScreen() && !Shaded(edge); }));
}

// A wait on the interface thread sleeps until its deadline and then ends on its own, with no
// other event to wake the loop; a nudge from a watchdog would be the only other way out.
TEST_F(ShellPortsTest, AWaitOnTheInterfaceThreadEndsOnItsOwn) {
  for (int ms = 21; ms <= 400; ms += 19) {
    SCOPED_TRACE(ms);
    std::atomic<bool> done{false};
    std::atomic<bool> nudged{false};
    std::thread watchdog([&] {
      if (testing::WaitUntil([&] { return done.load(); }, 20s)) return;
      nudged = true;
      QMetaObject::invokeMethod(
          app_, [] {}, Qt::QueuedConnection);
    });
    EXPECT_TRUE(layer_->Wait(std::chrono::milliseconds(ms)));
    done = true;
    watchdog.join();
    EXPECT_FALSE(nudged);
  }
}

TEST_F(ShellPortsTest, TheNewestPaymentIsWhollyInSight) {
  ASSERT_TRUE(Show(kMainWindow));
  auto* list = Widget<QTableWidget>(mw::kPaymentList);
  ASSERT_NE(list, nullptr);
  for (int payment = 1; payment <= 16; ++payment) {
    SCOPED_TRACE(payment);
    // The payment log's two calls, from a worker as the sync loop makes them.
    int row = -1;
    std::thread([&] {
      row = layer_->AppendRow(mw::kPaymentList, {std::to_string(payment), "2026-12-14 10:40:30", "",
                                                 "", "√ 收款成功"_gbk, "￥：12.50"_gbk});
      layer_->ScrollTo(mw::kPaymentList, row);
    }).join();
    ASSERT_TRUE(Applied());
    ASSERT_EQ(list->rowCount(), payment);
    const QRect shown = list->visualRect(list->model()->index(row, 0));
    EXPECT_TRUE(list->viewport()->rect().contains(shown))
        << "row at " << shown.top() << ".." << shown.bottom() << " of "
        << list->viewport()->height();
  }
}

TEST_F(ShellPortsTest, ASpinnerOutOfSightStandsStill) {
  ASSERT_TRUE(Show(kMainWindow));
  auto* box = Widget<QWidget>(mw::kLoadingPicture);
  ASSERT_NE(box, nullptr);
  const QMovie* spinner = box->findChild<QMovie*>();
  ASSERT_NE(spinner, nullptr);
  ASSERT_TRUE(Pump([&] { return spinner->state() == QMovie::Running; }));

  layer_->Hide(mw::kLoadingPicture);
  EXPECT_TRUE(Pump([&] { return spinner->state() != QMovie::Running; }));
  layer_->Show(mw::kLoadingPicture);
  EXPECT_TRUE(Pump([&] { return spinner->state() == QMovie::Running; }));
  // Its window minimised or hidden.
  layer_->SetMinimised(kMainWindow, true);
  EXPECT_TRUE(Pump([&] { return spinner->state() != QMovie::Running; }));
  layer_->SetMinimised(kMainWindow, false);
  EXPECT_TRUE(Pump([&] { return spinner->state() == QMovie::Running; }));
  layer_->SetWindowVisible(kMainWindow, false);
  EXPECT_TRUE(Pump([&] { return spinner->state() != QMovie::Running; }));
}

}  // namespace
}  // namespace lanling
