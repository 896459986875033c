// The self-restart and the single-instance guard with real processes: the restart launcher,
// a headless program that restarts itself, a second start beside a running one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/instance_guard.h"
#include "app/restart_control.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "tests/app/app_fixture.h"
#include "tests/testing/child_process.h"

extern char** environ;

namespace lanling {
namespace {

using testing::ReadFileBytes;
using testing::WaitUntil;

TEST(RestartScriptTest, WindowsScriptText) {
  struct Case {
    const char* file;
    std::optional<int> seconds;
    const char* text;
  };
  const Case cases[] = {
      {"LANLING.EXE", 1,
       "@echo off \r\n@ping 127.0.0.1 -n 1 >nul\r\nstart \"\" \"LANLING.EXE\"\r\ndel Restart.bat"},
      {"岚铃 监控.exe", std::nullopt,
       "@echo off \r\n@ping 127.0.0.1 -n 2 >nul\r\nstart \"\" \"岚铃 监控.exe\"\r\ndel "
       "Restart.bat"},
      {"秒数.exe", 0,
       "@echo off \r\n@ping 127.0.0.1 -n 2 >nul\r\nstart \"\" \"秒数.exe\"\r\ndel Restart.bat"},
      // A lone "%" would start a batch variable and drop part of the name.
      {"100%岚铃%PATH%.exe", 3,
       "@echo off \r\n@ping 127.0.0.1 -n 3 >nul\r\nstart \"\" \"100%%岚铃%%PATH%%.exe\"\r\n"
       "del Restart.bat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(RestartBatText(Gbk(c.file), RestartDelayCount(c.seconds)), Gbk(c.text));
  }
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Restarted copies inherit the output: it must not be the test runner's pipe, which a stray
  // copy would keep open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

// True once our child `pid` has ended (and is collected).
bool Ended(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

// The parent process id from /proc/<pid>/stat ("pid (name) state ppid ..."); -1 when gone.
pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(after_name + 1));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// The processes whose executable is `path`.
std::vector<pid_t> ProcessesOf(const std::filesystem::path& path) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_error);
    if (!link_error && exe == path) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

std::vector<std::string> LogLines(const std::filesystem::path& file, std::string_view kind) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(file));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(std::string(kind) + " ", 0) == 0) lines.push_back(line.substr(kind.size() + 1));
  }
  return lines;
}

class RestartLauncherTest : public ::testing::Test {
 protected:
  RestartLauncherTest() {
    // The program the launcher starts again: leaves a mark of its start.
    testing::WriteFileBytes(program_, "#!/bin/sh\necho started > \"$(dirname \"$0\")/mark\"\n");
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }
  ~RestartLauncherTest() override {
    if (old_ > 0 && Alive(old_)) kill(old_, SIGKILL);
    if (old_ > 0) (void)waitpid(old_, nullptr, 0);
  }

  testing::TempDir dir_;
  std::filesystem::path program_ = dir_ / "prog";
  pid_t old_ = Spawn({"/bin/sleep", "60"});
};

TEST_F(RestartLauncherTest, StartsTheProgramOnceTheOldProcessHasEnded) {
  ASSERT_GT(old_, 0);
  // The launcher lives in the data folder; the program starts from its own folder.
  const auto data = dir_ / "data";
  std::filesystem::create_directories(data);
  ASSERT_TRUE(StartRestartLauncher(program_, data, 1, old_));
  const auto script = data / std::string(kRestartScriptName);
  // While the old process lives the launcher waits; its script is whole.
  EXPECT_EQ(ReadFileBytes(script), RestartShellText(old_, dir_.path(), program_, 1));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "mark"));
  // Ended but not yet collected by its parent (us) counts as ended.
  kill(old_, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir_ / "mark"); }));
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(script); }));
}

TEST_F(RestartLauncherTest, AKilledLauncherLeavesNoHalfWrittenFile) {
  ASSERT_GT(old_, 0);
  const auto script = dir_ / std::string(kRestartScriptName);
  testing::WriteFileBytes(script, "stale half");
  const std::string text = RestartShellText(old_, dir_.path(), program_, 1);
  ASSERT_TRUE(StartRestartLauncher(program_, dir_.path(), 1, old_));
  EXPECT_EQ(ReadFileBytes(script), text);
  // Kill the shell that runs our script, while it waits. Only our own child: the subshell of
  // its command substitution carries the same command line for a moment.
  std::vector<pid_t> shells;
  ASSERT_TRUE(WaitUntil([&] {
    shells.clear();
    for (pid_t pid : ProcessesOf(std::filesystem::canonical("/bin/sh"))) {
      const std::string proc = "/proc/" + std::to_string(pid);
      if (ReadFileBytes(proc + "/cmdline").find(script.string()) != std::string::npos &&
          ParentOf(pid) == getpid()) {
        shells.push_back(pid);
      }
    }
    return !shells.empty();
  }));
  // The launcher is our own child here, so we collect it.
  for (pid_t pid : shells) {
    kill(pid, SIGKILL);
    EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
  }
  kill(old_, SIGKILL);
  (void)waitpid(old_, nullptr, 0);
  old_ = -1;
  // The folder holds the whole script and the program, nothing else: no temporary, no mark.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{std::string(kRestartScriptName), "prog"}));
  EXPECT_EQ(ReadFileBytes(script), text);
}

// Two programs started at the same moment, each a process of its own, released together: every
// time exactly one takes the guard. Given different ports, the data folder alone decides; given
// different folders, the port does.
TEST(InstanceGuardProcessTest, OfTwoSimultaneousStartsExactlyOneRuns) {
  struct Case {
    const char* name;
    bool same_port;
    bool same_folder;
    int rounds;
  };
  const Case cases[] = {{"one port, one folder", true, true, 200},
                        {"two ports, one folder", false, true, 50},
                        {"one port, two folders", true, false, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(round);
      testing::TempDir dir;
      // Kept for the round, so that no test running beside this one listens on them meanwhile.
      const testing::ReservedLoopbackPort reserved[2];
      ASSERT_NE(reserved[0].port(), 0);
      ASSERT_NE(reserved[1].port(), 0);
      const int ports[2] = {reserved[0].port(),
                            c.same_port ? reserved[0].port() : reserved[1].port()};
      const std::filesystem::path folders[2] = {dir / "a", c.same_folder ? dir / "a" : dir / "b"};
      for (const auto& folder : folders) std::filesystem::create_directories(folder);
      // The parent closes `start` to release both at once and `hold` to let the winner end;
      // each child writes its outcome into `outcome`.
      int start[2], hold[2], outcome[2];
      ASSERT_EQ(pipe(start), 0);
      ASSERT_EQ(pipe(hold), 0);
      ASSERT_EQ(pipe(outcome), 0);
      pid_t children[2];
      for (int i = 0; i < 2; ++i) {
        children[i] = testing::StartChild([&, i] {
          close(start[1]);
          close(hold[1]);
          close(outcome[0]);
          char byte = 0;
          (void)read(start[0], &byte, 1);
          InstanceGuard guard;
          const char taken = guard.Take(ports[i], folders[i]) ? '1' : '0';
          const bool told = write(outcome[1], &taken, 1) == 1;
          (void)read(hold[0], &byte, 1);
          return told;
        });
        ASSERT_GT(children[i], 0);
      }
      close(start[0]);
      close(hold[0]);
      close(outcome[1]);
      close(start[1]);
      std::string outcomes(2, '\0');
      ASSERT_EQ(read(outcome[0], outcomes.data(), 1), 1);
      ASSERT_EQ(read(outcome[0], outcomes.data() + 1, 1), 1);
      close(outcome[0]);
      close(hold[1]);
      EXPECT_TRUE(testing::ChildSucceeded(children[0]));
      EXPECT_TRUE(testing::ChildSucceeded(children[1]));
      std::sort(outcomes.begin(), outcomes.end());
      ASSERT_EQ(outcomes, "01");
    }
  }
}

#ifdef LANLING_LIFE_CHILD
// A copy of the headless program in a folder of its own, with its settings.
class LifeProcessTest : public ::testing::Test {
 protected:
  LifeProcessTest() {
    std::filesystem::copy_file(LANLING_LIFE_CHILD, program_);
    OverrideProgramDirectory(dir_.path());
    (void)WriteSetting(Setting::kDisclaimer, "0");
    (void)WriteSetting(Setting::kWelcomeVoice, "0");
    // Every service on a port where nothing listens: the program waits for its network.
    InstallationSettings installation;
    installation.probe_url = "http://127.0.0.1:9/";
    for (std::string* host :
         {&installation.web_host, &installation.web_host2, &installation.login_host,
          &installation.qr_host, &installation.push_host, &installation.push_host2,
          &installation.version_host, &installation.ip_host}) {
      *host = "127.0.0.1:9";
    }
    (void)SaveInstallationSettings(installation);
    OverrideProgramDirectory({});
  }
  ~LifeProcessTest() override {
    for (pid_t pid : ProcessesOf(program_)) kill(pid, SIGKILL);
    // A child still running under a replaced executable is not found by its path.
    for (pid_t pid : started_) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) kill(pid, SIGKILL);
      (void)waitpid(pid, nullptr, 0);
    }
  }

  void Configure(const std::string& mode) {
    testing::WriteFileBytes(dir_ / "child.conf", mode + " " + std::to_string(port_) + "\n");
  }
  pid_t Launch() {
    const pid_t pid = Spawn({program_.string()});
    started_.push_back(pid);
    return pid;
  }
  std::vector<std::string> Log(std::string_view kind) const {
    return LogLines(dir_ / "life.log", kind);
  }
  void WriteSettingHere(Setting key, std::string_view value) {
    OverrideProgramDirectory(dir_.path());
    (void)WriteSetting(key, value);
    OverrideProgramDirectory({});
  }

  testing::TempDir dir_;
  std::filesystem::path program_ = dir_ / "lanling";
  int port_ = testing::FreeLoopbackPort();
  std::vector<pid_t> started_;
};

TEST_F(LifeProcessTest, RestartLeavesExactlyOneNewProcessWithTheRestartFlag) {
  Configure("restart-once");
  const pid_t first = Launch();
  ASSERT_GT(first, 0);
  int status = -1;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(WaitUntil([&] { return Log("ready").size() == 2; }, std::chrono::seconds(60)));
  const auto starts = Log("start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], std::to_string(first) + " 0");
  const pid_t second = static_cast<pid_t>(std::stoi(starts[1]));
  EXPECT_NE(second, first);
  EXPECT_EQ(starts[1], std::to_string(second) + " 1");
  EXPECT_EQ(ProcessesOf(program_), std::vector<pid_t>{second});
  EXPECT_TRUE(AnotherInstanceListens(port_));
  EXPECT_TRUE(
      WaitUntil([&] { return !std::filesystem::exists(dir_ / std::string(kRestartScriptName)); }));
}

// An upgrade writes the new executable beside the running one and renames it over it, as dpkg
// does with name.dpkg-new; the running program's own file is then gone, and a restart starts the
// new one from the same path.
TEST_F(LifeProcessTest, RestartStartsTheExecutableAnUpgradeRenamedOverTheRunningOne) {
  Configure("restart-when-told");
  const pid_t first = Launch();
  ASSERT_TRUE(WaitUntil([&] { return Log("ready").size() == 1; }, std::chrono::seconds(60)));
  const auto incoming = dir_ / "lanling.dpkg-new";
  std::filesystem::copy_file(LANLING_LIFE_CHILD, incoming);
  std::filesystem::rename(incoming, program_);
  ASSERT_TRUE(ProcessesOf(program_).empty());  // the running one is now the replaced file

  testing::WriteFileBytes(dir_ / "restart.now", "");
  ASSERT_TRUE(WaitUntil([&] { return Ended(first); }, std::chrono::seconds(60)));
  ASSERT_TRUE(WaitUntil([&] { return Log("ready").size() == 2; }, std::chrono::seconds(60)));
  const auto starts = Log("start");
  ASSERT_EQ(starts.size(), 2u);
  const pid_t second = static_cast<pid_t>(std::stoi(starts[1]));
  EXPECT_NE(second, first);
  EXPECT_EQ(starts[1], std::to_string(second) + " 1");
  EXPECT_EQ(ProcessesOf(program_), std::vector<pid_t>{second});
}

// With no executable left to start (removed, not replaced), the restart says so on the status
// line and by voice, and the program stays up instead of ending without a successor.
TEST_F(LifeProcessTest, ARestartWithNothingToStartSaysSoAndTheProgramStays) {
  Configure("restart-when-told");
  WriteSettingHere(Setting::kWelcomeVoice, "1");
  const pid_t first = Launch();
  ASSERT_TRUE(WaitUntil([&] { return Log("ready").size() == 1; }, std::chrono::seconds(60)));
  std::filesystem::remove(program_);

  testing::WriteFileBytes(dir_ / "restart.now", "");
  const std::string failure = Gbk("自动重启失败，请手动重新打开岚铃");
  ASSERT_TRUE(WaitUntil([&] {
    const auto spoken = Log("speak");
    return std::find(spoken.begin(), spoken.end(), failure) != spoken.end();
  }));
  ASSERT_FALSE(Log("status").empty());
  EXPECT_EQ(Log("status").back(), failure);
  EXPECT_TRUE(Alive(first));
  EXPECT_FALSE(Ended(first));
  EXPECT_EQ(Log("start").size(), 1u);
  OverrideProgramDirectory(dir_.path());
  EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "0");  // a start by hand is no restart
  OverrideProgramDirectory({});
}

TEST_F(LifeProcessTest, SecondStartShowsTheNoticeAndExits) {
  Configure("stay");
  const pid_t first = Launch();
  ASSERT_TRUE(WaitUntil([&] { return Log("ready").size() == 1; }, std::chrono::seconds(60)));
  const pid_t second = Launch();
  int status = -1;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Log("notice"), std::vector<std::string>{Gbk("你已经打开 【岚铃】该程序了！")});
  EXPECT_EQ(Log("start").size(), 2u);
  EXPECT_EQ(Log("ready").size(), 1u);
  EXPECT_TRUE(Alive(first));
  OverrideProgramDirectory(dir_.path());
  EXPECT_EQ(ReadSetting(Setting::kRestart, ""), "0");
  OverrideProgramDirectory({});
}
#endif

}  // namespace
}  // namespace lanling
