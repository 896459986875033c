// The Win32 shell under Wine, driven as a user would: real pointer and key events through the X
// server (xdotool, a Linux program Wine starts like any other), the windows opened and watched
// through the window layer. Windows builds only: it is the Win32 views that are under test.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "app/win/shell.h"
#include "app/win/window_view.h"
#include "support/text/gbk.h"
#include "ui/dialog_windows.h"
#include "ui/feedback_window.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

namespace mw = main_window;

constexpr auto kPatience = std::chrono::seconds(30);

class WinGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display to drive";
  }

  // Runs the interface thread's messages until `done` holds or the patience runs out.
  bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      layer_.Wait(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The window on screen and mapped by the X server, under a title nothing else carries.
  HWND Shown(std::string_view window) {
    win::WindowView* view = nullptr;
    EXPECT_TRUE(WaitFor([&] {
      view = shell_.View(window);
      return view != nullptr && IsWindowVisible(view->handle());
    })) << window;
    if (view == nullptr) return nullptr;
    // With the process id: an earlier run's window may still be on its way out.
    title_ =
        "lanling-gui-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::string(window);
    SetWindowTextA(view->handle(), title_.c_str());
    return view->handle();
  }

  // Starts xdotool with `commands`, after it has seen the window of the last Shown(). Nothing
  // waits for it: the tests wait for what its input does.
  void Xdotool(const std::string& commands) {
    const char* tool = std::getenv("LANLING_XDOTOOL");  // a Windows path to the Linux program
    std::string line = std::string(tool != nullptr ? tool : R"(Z:\usr\bin\xdotool)") +
                       " search --sync --onlyvisible --name ^" + title_ + "$ " + commands;
    // Its own standard handles: the test runner's pipes would hold up its start.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE nul =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
    const DWORD error = GetLastError();
    CloseHandle(nul);
    ASSERT_TRUE(started) << error;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }

  // Where a point of the window's client area is on screen, as "x y".
  static std::string At(HWND window, int x, int y) {
    POINT point{x, y};
    ClientToScreen(window, &point);
    return std::to_string(point.x) + " " + std::to_string(point.y);
  }

  static COLORREF PixelAt(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    const COLORREF pixel = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return pixel;
  }

  WindowLayer layer_{ProgramWindows()};
  win::Shell shell_{layer_};
  std::string title_;
};

TEST_F(WinGuiTest, ClickOnImageButtonReachesModelAndRedrawsIt) {
  // The record switch as the program wires it: a click turns it off.
  layer_.On(mw::kRecordOn, Event::kClick, [this](const EventArgs&) {
    layer_.Hide(mw::kRecordOn);
    layer_.Show(mw::kRecordOff);
  });
  (void)layer_.Open(kMainWindow, OpenMode::kModeless);
  HWND main = Shown(kMainWindow);
  ASSERT_NE(main, nullptr);
  const ControlDef* button = nullptr;
  for (const ControlDef& control : layer_.Definition(kMainWindow)->controls) {
    if (control.name == mw::kRecordOn.control) button = &control;
  }
  ASSERT_NE(button, nullptr);
  const int x = button->left + 8;
  const int y = button->top + button->height / 2;
  const COLORREF on = PixelAt(main, x, y);

  Xdotool("mousemove " + At(main, x, y) + " click 1");

  ASSERT_TRUE(WaitFor([&] { return layer_.IsVisible(mw::kRecordOff); }));
  EXPECT_FALSE(layer_.IsVisible(mw::kRecordOn));
  EXPECT_TRUE(WaitFor([&] { return PixelAt(main, x, y) != on; }))
      << "the switch still shows its 'on' picture";
}

HWND ShadowOf(HWND window) {
  RECT area{};
  GetWindowRect(window, &area);
  for (HWND shadow = FindWindowExW(nullptr, nullptr, L"LanlingShadow", nullptr); shadow != nullptr;
       shadow = FindWindowExW(nullptr, shadow, L"LanlingShadow", nullptr)) {
    RECT around{};
    GetWindowRect(shadow, &around);
    if (IsWindowVisible(shadow) && around.left < area.left && around.right > area.right &&
        around.top < area.top && around.bottom > area.bottom) {
      return shadow;
    }
  }
  return nullptr;
}

TEST_F(WinGuiTest, DraggingTheTitleStripMovesWindowAndShadow) {
  (void)layer_.Open(kMainWindow, OpenMode::kModeless);
  HWND main = Shown(kMainWindow);
  ASSERT_NE(main, nullptr);
  // A point of the strip that is bare background, as the window itself tells.
  RECT start{};
  GetWindowRect(main, &start);
  int grab_x = -1;
  const int grab_y = start.top + 12;
  for (int x = start.left + 150; x < start.right - 60 && grab_x < 0; x += 5) {
    if (SendMessageW(main, WM_NCHITTEST, 0, MAKELPARAM(x, grab_y)) == HTCAPTION) grab_x = x;
  }
  ASSERT_GE(grab_x, 0) << "no bare background in the title strip";
  ASSERT_NE(ShadowOf(main), nullptr) << "no shadow around the window";

  const auto to = [&](int dx, int dy) {
    return "mousemove " + std::to_string(grab_x + dx) + " " + std::to_string(grab_y + dy) + " ";
  };
  // Paced as a hand would: the system's move loop starts only after the press.
  Xdotool(to(0, 0) + "mousedown 1 sleep 0.2 " + to(10, 5) + to(30, 20) + to(60, 40) +
          "sleep 0.2 mouseup 1");

  RECT moved{};
  EXPECT_TRUE(WaitFor([&] {
    GetWindowRect(main, &moved);
    return moved.left == start.left + 60 && moved.top == start.top + 40;
  })) << "at "
      << moved.left << "," << moved.top;
  RECT shadow{};
  EXPECT_TRUE(WaitFor([&] {
    HWND found = ShadowOf(main);
    if (found != nullptr) GetWindowRect(found, &shadow);
    return found != nullptr && shadow.left == moved.left - 10 && shadow.top == moved.top - 10;
  })) << "shadow at "
      << shadow.left << "," << shadow.top;

  // It goes with its window, and comes back with it.
  layer_.SetMinimised(kMainWindow, true);
  EXPECT_TRUE(WaitFor([&] { return ShadowOf(main) == nullptr; })) << "shadow of a minimised window";
  layer_.SetMinimised(kMainWindow, false);
  EXPECT_TRUE(WaitFor([&] { return ShadowOf(main) != nullptr; }));
  layer_.SetWindowVisible(kMainWindow, false);
  EXPECT_TRUE(WaitFor([&] {
    HWND any = FindWindowExW(nullptr, nullptr, L"LanlingShadow", nullptr);
    return any == nullptr || !IsWindowVisible(any);
  })) << "shadow of a hidden window";
}

TEST_F(WinGuiTest, EditBoxKeepsItsLimit) {
  namespace fw = feedback_window;
  std::atomic<bool> synced{false};
  // A click on a label after the keys: once it arrived, every key before it did too.
  layer_.On(fw::kMailStatus, Event::kClick, [&](const EventArgs&) { synced = true; });
  (void)layer_.Open(kFeedbackWindow, OpenMode::kModeless);
  layer_.SetText(fw::kMailStatus, Gbk("邮件服务器连接成功"));
  HWND feedback = Shown(kFeedbackWindow);
  ASSERT_NE(feedback, nullptr);
  const ControlDef* edit = nullptr;
  const ControlDef* label = nullptr;
  for (const ControlDef& control : layer_.Definition(kFeedbackWindow)->controls) {
    if (control.name == fw::kContactEdit.control) edit = &control;
    if (control.name == fw::kMailStatus.control) label = &control;
  }
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(label, nullptr);
  ASSERT_GT(edit->max_length, 0);
  const std::string typed = "12345678901234567890";
  ASSERT_GT(typed.size(), static_cast<std::size_t>(edit->max_length));

  // One key per digit: "key" hands over to the next command of the chain, "type" would not.
  std::string keys;
  for (char digit : typed) keys += std::string(1, digit) + " ";
  Xdotool("mousemove " + At(feedback, edit->left + 5, edit->top + edit->height / 2) +
          " click 1 key --delay 20 " + keys + "mousemove " +
          At(feedback, label->left + label->width - 5, label->top + label->height / 2) +
          " click 1");

  ASSERT_TRUE(WaitFor([&] { return synced.load(); }));
  EXPECT_EQ(layer_.Text(fw::kContactEdit),
            typed.substr(0, static_cast<std::size_t>(edit->max_length)));
}

TEST_F(WinGuiTest, EscClosesAWindowThatClosesOnEsc) {
  ASSERT_TRUE(layer_.Definition(kNoticeWindow)->esc_closes);
  (void)layer_.Open(kNoticeWindow, OpenMode::kModeless);
  HWND notice = Shown(kNoticeWindow);
  ASSERT_NE(notice, nullptr);
  // Keys go where the pointer is when no window manager gives the focus.
  Xdotool("mousemove " + At(notice, 20, 80) + " key Escape");
  EXPECT_TRUE(WaitFor([&] { return !layer_.IsOpen(kNoticeWindow); }));
}

TEST_F(WinGuiTest, ModalWindowHoldsOffClicksOnTheMainWindow) {
  std::atomic<bool> main_clicked{false};
  std::atomic<bool> modal_clicked{false};
  layer_.On(mw::kRecordOn, Event::kClick, [&](const EventArgs&) { main_clicked = true; });
  layer_.On(confirm_window::kOkButton, Event::kClick,
            [&](const EventArgs&) { modal_clicked = true; });
  (void)layer_.Open(kMainWindow, OpenMode::kModeless);
  HWND main = Shown(kMainWindow);
  ASSERT_NE(main, nullptr);
  // The program opens its modal windows from workers too; the opener waits until it closes.
  std::jthread opener(
      [this](std::stop_token stop) { (void)layer_.Open(kConfirmWindow, OpenMode::kModal, stop); });
  HWND confirm = Shown(kConfirmWindow);
  ASSERT_NE(confirm, nullptr);
  ASSERT_TRUE(layer_.IsModal(kConfirmWindow));
  const ControlDef* record = nullptr;
  const ControlDef* ok = nullptr;
  for (const ControlDef& control : layer_.Definition(kMainWindow)->controls) {
    if (control.name == mw::kRecordOn.control) record = &control;
  }
  for (const ControlDef& control : layer_.Definition(kConfirmWindow)->controls) {
    if (control.name == confirm_window::kOkButton.control) ok = &control;
  }
  ASSERT_NE(record, nullptr);
  ASSERT_NE(ok, nullptr);
  // The main window's switch lies outside the dialog, which is centred over it.
  RECT dialog{};
  GetWindowRect(confirm, &dialog);
  POINT target{record->left + 8, record->top + record->height / 2};
  ClientToScreen(main, &target);
  ASSERT_FALSE(PtInRect(&dialog, target));

  Xdotool("mousemove " + std::to_string(target.x) + " " + std::to_string(target.y) +
          " click 1 mousemove " + At(confirm, ok->left + ok->width / 2, ok->top + ok->height / 2) +
          " click 1");

  ASSERT_TRUE(WaitFor([&] { return modal_clicked.load(); }));
  EXPECT_FALSE(main_clicked.load()) << "a click reached the main window behind a modal one";
  layer_.Close(kConfirmWindow);
  EXPECT_TRUE(WaitFor([&] { return !layer_.IsOpen(kConfirmWindow); }));
}

}  // namespace
}  // namespace lanling
