// The self-restart: a launcher script that starts the program again once this process has ended,
// and the ways the process ends. The Windows script text is kept as a generator for the Windows
// port; on Linux a POSIX shell script waits for the old process by its id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/platform.h"
#include "ui/window_model.h"

namespace lanling {

// The delay count of a restart: `seconds` when given and at least 1, otherwise 2.
[[nodiscard]] int RestartDelayCount(std::optional<int> seconds);

// Restart.bat (GBK, CR LF between lines, none after the last): waits about count - 1 seconds by
// pinging the local host, starts `file_name` and deletes itself. A "%" in the name is doubled so
// that the batch reader keeps it.
[[nodiscard]] std::string RestartBatText(std::string_view file_name, int count);

// The POSIX launcher: waits until process `old_pid` has ended (a zombie counts as ended), waits
// count - 1 seconds more, deletes itself and runs `executable` from `directory`.
[[nodiscard]] std::string RestartShellText(pid_t old_pid, const std::filesystem::path& directory,
                                           const std::filesystem::path& executable, int count);

// The launcher's file name in the program directory: Restart.sh, or Restart.bat on Windows.
extern const std::string_view kRestartScriptName;

// Writes the launcher into `script_folder` (atomically: a crash leaves the old file or the new
// one, never a part) and starts it detached, in a session of its own, with no descriptor of
// ours; it waits for `old_pid` (this process unless told) and starts `executable` from the
// executable's folder. On Windows the launcher is Restart.bat, run hidden by the command
// processor from `script_folder`; it waits its count of seconds instead of watching the process.
// False when the executable is missing or the script could not be written or started.
bool StartRestartLauncher(const std::filesystem::path& executable,
                          const std::filesystem::path& script_folder, int count,
                          std::optional<pid_t> old_pid = std::nullopt);

// The running executable's path; empty when the system does not say. An upgrade renames the
// new executable over the running one, and the system then names ours "<path> (deleted)": the
// path without that mark is where the program now is.
[[nodiscard]] std::filesystem::path ExecutablePath();

// Ends this process with exit code 0 at once. Returns false only if that failed.
bool TerminateSelf();

// Restart (seconds) of `executable`: the launcher is started from the data folder (an installed
// program's own folder is not ours to write), then the process ends. False, with the process
// still running, when there is no executable to start or the launcher could not be written or
// started: then nothing will take this process's place.
bool Restart(const std::filesystem::path& executable, std::optional<int> seconds = std::nullopt);

// The units of PreciseDelay.
enum class DelayUnit { kMilliseconds = 0, kSeconds = 1, kMinutes = 2, kHours = 3 };

// Waits `count` units; on the interface thread the windows keep working meanwhile. False when
// `stop` ended the wait early.
bool PreciseDelay(WindowLayer& ui, int count, DelayUnit unit, std::stop_token stop = {});

// The process end of the real program: Exit is TerminateSelf, Restart is Restart above, of the
// executable recorded when the object was made (or, if that path is gone, of ExecutablePath()).
class SystemProcessEnd final : public ProcessEnd {
 public:
  SystemProcessEnd();
  void Exit() override;
  bool Restart(int seconds) override;

 private:
  std::filesystem::path executable_;
};

}  // namespace lanling
