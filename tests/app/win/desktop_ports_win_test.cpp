// The Windows desktop ports: what may go to the browser, and the messages of the hot keys and
// the tray reaching the model on the interface thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "app/win/desktop_ports.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling::win {
namespace {

TEST(DesktopPortsWin, OnlyWebAddressesGoToTheBrowser) {
  struct Case {
    const char* address;
    bool web;
  };
  const Case cases[] = {
      {"http://example.com/download/lanling.zip", true},
      {"https://example.com/", true},
      {"HTTPS://Example.com/a?b=c", true},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"ms-settings:privacy", false},
      {"javascript:alert(1)", false},
      {"http:/example.com", false},
      {"http:///etc/passwd", false},
      {"https://", false},
      {"https://example.com/a b", false},
      {"https://example.com/\"calc", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsWebAddress(c.address), c.web);
  }
}

// Pumps this thread's messages until none is left.
void Drain() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

TEST(DesktopPortsWin, HotKeyMessageReachesTheHiddenReceiverWithItsIdentifier) {
  WindowLayer layer(ProgramWindows());
  std::vector<std::int64_t> pressed;
  layer.On(main_window::kHotKeyReceiver, Event::kHotKey,
           [&](const EventArgs& args) { pressed.push_back(args.param); });
  ASSERT_TRUE(layer.Open(kMainWindow, OpenMode::kModeless));
  DesktopPorts ports(layer);
  PostMessageW(ports.handle(), WM_HOTKEY, 33002, MAKELPARAM(MOD_ALT, 'X'));
  Drain();
  EXPECT_EQ(pressed, std::vector<std::int64_t>{33002});
}

TEST(DesktopPortsWin, HotKeysAreLettersRegisteredOnTheInterfaceThreadOnly) {
  WindowLayer layer(ProgramWindows());
  DesktopPorts ports(layer);
  EXPECT_EQ(ports.RegisterHotKey('1'), 0);
  int from_worker = -1;
  std::thread([&] { from_worker = ports.RegisterHotKey('Q'); }).join();
  EXPECT_EQ(from_worker, 0);
  // Two letters get two identifiers (the system may refuse one held elsewhere: then 0).
  const int first = ports.RegisterHotKey('Q');
  const int second = ports.RegisterHotKey('W');
  if (first != 0 && second != 0) {
    EXPECT_NE(first, second);
  }
}

TEST(DesktopPortsWin, WorkFromAnotherThreadRunsOnTheInterfaceThread) {
  WindowLayer layer(ProgramWindows());
  DesktopPorts ports(layer);
  const DWORD interface_thread = GetCurrentThreadId();
  DWORD ran_on = 0;
  std::thread([&] { ports.RunLater([&] { ran_on = GetCurrentThreadId(); }); }).join();
  EXPECT_EQ(ran_on, 0u);
  Drain();
  EXPECT_EQ(ran_on, interface_thread);
}

}  // namespace
}  // namespace lanling::win
