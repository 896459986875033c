// The Windows process end under the system itself (Wine here): Restart.bat run hidden by the
// command processor starts the program again, and the instance guard's exclusive bind keeps a
// second listener off the port.

#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "app/instance_guard.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

int Lines(const fs::path& file) {
  const std::string text = testing::ReadFileBytes(file);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(RestartOnWindows, RestartBatStartsTheProgramAgainAndDeletesItself) {
  const testing::TempDir temp;
  const fs::path child = temp.path() / "child.exe";
  fs::copy_file(LANLING_RESTART_CHILD, child);

  std::wstring command = L"\"" + child.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(child.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             temp.path().c_str(), &startup, &process));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u);  // TerminateSelf ended it, not a failed launcher

  // The second run is the restarted one; the batch file then deletes itself.
  EXPECT_TRUE(testing::WaitUntil([&] { return Lines(temp.path() / "runs.txt") == 2; },
                                 std::chrono::seconds(60)));
  EXPECT_TRUE(testing::WaitUntil([&] { return !fs::exists(temp.path() / "Restart.bat"); },
                                 std::chrono::seconds(60)));
  EXPECT_EQ(Lines(temp.path() / "runs.txt"), 2);
}

// A port nothing listens on: bound to 0 and given back.
int FreePort() {
  const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(probe);
  return ntohs(address.sin_port);
}

TEST(InstanceGuardOnWindows, TheBindIsExclusive) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const int port = FreePort();
  EXPECT_FALSE(AnotherInstanceListens(port, std::chrono::milliseconds(500)));

  InstanceListener first;
  ASSERT_TRUE(first.Listen(port));
  EXPECT_TRUE(AnotherInstanceListens(port));
  InstanceListener second;
  EXPECT_FALSE(second.Listen(port));

  // Not even a socket that asks to share the address gets the port.
  const SOCKET intruder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const BOOL yes = TRUE;
  setsockopt(intruder, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(bind(intruder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  closesocket(intruder);
  WSACleanup();
}

}  // namespace
}  // namespace lanling
