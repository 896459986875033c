#include <windows.h>

#include <string>
#include <system_error>

#include "app/restart_control.h"
#include "support/settings/atomic_file.h"
#include "support/text/wide_text.h"

namespace lanling {

const std::string_view kRestartScriptName = "Restart.bat";

std::filesystem::path ExecutablePath() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name);
    }
    name.resize(name.size() * 2);
  }
}

bool StartRestartLauncher(const std::filesystem::path& executable,
                          const std::filesystem::path& script_folder, int count,
                          std::optional<pid_t> /*old_pid*/) {
  std::error_code error;
  if (executable.empty() || !std::filesystem::is_regular_file(executable, error)) return false;
  const std::filesystem::path script = script_folder / kRestartScriptName;
  if (!ReplaceFileAtomically(script, RestartBatText(GbkFromWide(executable.wstring()), count),
                             0700)) {
    return false;
  }
  // The batch file deletes itself by its bare name, so it runs in its own folder. No handle of
  // ours is inherited: the guard port must be free once this process ends.
  wchar_t system_folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring processor = std::wstring(system_folder) + L"\\cmd.exe";
  std::wstring command =
      L"cmd.exe /d /c " + std::wstring(kRestartScriptName.begin(), kRestartScriptName.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(processor.c_str(), command.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, script_folder.c_str(),
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace lanling
