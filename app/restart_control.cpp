#include "app/restart_control.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "support/settings/atomic_file.h"
#include "support/settings/program_paths.h"
#include "support/text/gbk.h"

extern char** environ;

namespace lanling {
namespace {

void ReplaceFirst(std::string& text, std::string_view what, std::string_view with) {
  const std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

// Single quotes keep every byte literal; a quote inside ends the quoting, adds an escaped
// quote and starts it again.
std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace

int RestartDelayCount(std::optional<int> seconds) {
  return seconds.has_value() && *seconds >= 1 ? *seconds : 2;
}

std::string RestartBatText(std::string_view file_name, int count) {
  static const std::string kTemplate =
      Gbk("@echo off \r\n"
          "@ping 127.0.0.1 -n 秒数 >nul\r\n"
          "start \"\" \"<文件名>\"\r\n"
          "del Restart.bat");
  static const std::string kFilePlaceholder = Gbk("<文件名>");
  static const std::string kCountPlaceholder = Gbk("秒数");
  // Inside a batch file "%" starts a variable even between quotes; "%%" is a plain one.
  std::string escaped;
  for (const char c : file_name) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  std::string text = kTemplate;
  ReplaceFirst(text, kFilePlaceholder, escaped);
  ReplaceFirst(text, kCountPlaceholder, std::to_string(count));
  return text;
}

std::string RestartShellText(pid_t old_pid, const std::filesystem::path& directory,
                             const std::filesystem::path& executable, int count) {
  const std::string pid = std::to_string(old_pid);
  std::string text = "#!/bin/sh\n";
  // A process that has ended but not yet been collected by its parent still answers kill -0.
  text += "while kill -0 " + pid + " 2>/dev/null; do\n";
  text += "  case $(sed -e 's/.*) //' -e 's/ .*//' /proc/" + pid +
          "/stat 2>/dev/null) in Z) break ;; esac\n";
  text += "  sleep 0.1\n";
  text += "done\n";
  if (count > 1) text += "sleep " + std::to_string(count - 1) + "\n";
  text += "rm -f -- \"$0\"\n";
  text += "cd " + ShellQuote(directory.string()) + " || exit 1\n";
  text += "exec " + ShellQuote(executable.string()) + " </dev/null\n";
  return text;
}

std::filesystem::path ExecutablePath() {
  static constexpr std::string_view kReplacedMark = " (deleted)";
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return {};
  if (path.ends_with(kReplacedMark)) path.resize(path.size() - kReplacedMark.size());
  return path;
}

bool StartRestartLauncher(const std::filesystem::path& executable,
                          const std::filesystem::path& script_folder, int count,
                          std::optional<pid_t> old_pid) {
  std::error_code error;
  if (executable.empty() || !std::filesystem::is_regular_file(executable, error)) return false;
  const std::filesystem::path directory = executable.parent_path();
  const std::filesystem::path script = script_folder / kRestartScriptName;
  if (!ReplaceFileAtomically(
          script, RestartShellText(old_pid.value_or(getpid()), directory, executable, count),
          0700)) {
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // The launcher must not keep our listening socket: the next instance would find it and
  // believe the old one still runs. The output goes where ours went, so that a restarted
  // program reports to the same place as the first.
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
               posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0;
  pid_t child = 0;
  const std::string shell = "/bin/sh";
  const std::string script_text = script.string();
  std::vector<char*> argv{const_cast<char*>(shell.c_str()), const_cast<char*>(script_text.c_str()),
                          nullptr};
  if (ready) {
    ready = posix_spawn(&child, shell.c_str(), &actions, &attributes, argv.data(), environ) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return ready;
}

bool TerminateSelf() { std::_Exit(0); }

bool Restart(const std::filesystem::path& executable, std::optional<int> seconds) {
  if (!StartRestartLauncher(executable, DataDirectory(), RestartDelayCount(seconds))) return false;
  return TerminateSelf();
}

bool PreciseDelay(WindowLayer& ui, int count, DelayUnit unit, std::stop_token stop) {
  static constexpr std::int64_t kUnitMs[] = {1, 1000, 60000, 3600000};
  const std::int64_t ms = kUnitMs[static_cast<int>(unit)];
  return ui.Wait(std::chrono::milliseconds(static_cast<std::int64_t>(count) * ms), std::move(stop));
}

SystemProcessEnd::SystemProcessEnd() : executable_(ExecutablePath()) {}

void SystemProcessEnd::Exit() { (void)TerminateSelf(); }

bool SystemProcessEnd::Restart(int seconds) {
  std::error_code error;
  // The recorded path survives an upgrade; the link follows a folder that was moved.
  const bool recorded = std::filesystem::is_regular_file(executable_, error);
  return lanling::Restart(recorded ? executable_ : ExecutablePath(), seconds);
}

}  // namespace lanling
