// The shell in this process on a private X display: what it offers workers and what the user's
// hands reach, driven through the X server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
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

#include "app/gui/shell.h"
#include "app/gui/window_view.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "tests/gui/x_display.h"
#include "tests/testing/temp_dir.h"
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

  // Opens `window` without waiting and takes events until it is on screen.
  bool Show(std::string_view window) {
    (void)layer_->Open(window, OpenMode::kModeless);
    return Pump([&] {
      const gui::WindowView* view = shell_->View(window);
      return view != nullptr && view->isVisible();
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
  };
  const Case cases[] = {
      // The multi-line box counts GBK bytes: after 2000 characters one byte is left, so one of
      // the two typed letters fits.
      {fw::kContentEdit, Repeat("收"_gbk, fw::kContentMaxBytes / 2 - 1) + "a", "type bc",
       Repeat("收"_gbk, fw::kContentMaxBytes / 2 - 1) + "ab"},
      // A line break is held as CR LF and counts two bytes.
      {fw::kContentEdit, std::string(fw::kContentMaxBytes - 3, 'a'), "type b\nkey Return\ntype c",
       std::string(fw::kContentMaxBytes - 3, 'a') + "b\r\n"},
      // The contact box takes twelve digits and nothing else.
      {fw::kContactEdit, "", "type 12345abc678901234", "123456789012"},
  };
  int radio_clicks = 0;
  layer_->On(fw::kSuggestionRadio, Event::kClick, [&](const EventArgs&) { ++radio_clicks; });
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.edit.control));
    layer_->SetText(each.edit, each.start);
    const auto* widget =
        shell_->View(kFeedbackWindow)
            ->findChild<const QWidget*>(QString::fromUtf8(
                each.edit.control.data(), static_cast<qsizetype>(each.edit.control.size())));
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(Pump([&] { return Utf8Text(*widget) == GbkToUtf8(each.start); }));
    Click(each.edit);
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

TEST_F(ShellPortsTest, TheShadowFollowsItsWindow) {
  ASSERT_TRUE(Show(kMainWindow));
  // A shadow darkens the white screen just left of the window's edge.
  const auto shaded = [&](const QPoint& edge) {
    const QImage screen = display_->Screenshot();
    return qGray(screen.pixel(edge - QPoint(1, 0))) + 20 <
           qGray(screen.pixel(edge - QPoint(40, 0)));
  };
  const QRect start = shell_->View(kMainWindow)->geometry();
  const QPoint first_edge(start.left(), start.center().y());
  ASSERT_TRUE(Pump([&] { return shaded(first_edge); }));

  layer_->SetMinimised(kMainWindow, true);
  EXPECT_TRUE(Pump([&] { return !shaded(first_edge); }));
  layer_->SetMinimised(kMainWindow, false);
  EXPECT_TRUE(Pump([&] { return shaded(first_edge); }));

  // Dragged by an empty spot: the shadow goes along.
  const QPoint grab = start.topLeft() + QPoint(300, 165);
  display_->Do("xdotool mousemove --sync " + std::to_string(grab.x()) + " " +
               std::to_string(grab.y()) + " mousedown 1 mousemove --sync " +
               std::to_string(grab.x() + 60) + " " + std::to_string(grab.y()) + " mouseup 1");
  ASSERT_TRUE(Pump([&] { return shell_->View(kMainWindow)->x() == start.x() + 60; }));
  const QPoint moved_edge = first_edge + QPoint(60, 0);
  EXPECT_TRUE(Pump([&] { return shaded(moved_edge) && !shaded(first_edge); }));

  layer_->Close(kMainWindow);
  EXPECT_TRUE(Pump([&] { return !shaded(moved_edge); }));
}

}  // namespace
}  // namespace lanling
