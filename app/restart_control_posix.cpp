#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "app/restart_control.h"
#include "support/settings/atomic_file.h"

extern char** environ;

namespace lanling {

const std::string_view kRestartScriptName = "Restart.sh";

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

}  // namespace lanling
