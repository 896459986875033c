#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "support/settings/program_paths.h"
#include "support/text/wide_text.h"

namespace lanling {

// mingw's std::filesystem::path reads a narrow string byte by byte, so every name goes through
// UTF-16: that is what keeps a Chinese folder or file name whole.
std::filesystem::path PathFromGbk(std::string_view gbk) {
  gbk = gbk.substr(0, gbk.find('\0'));
  if (gbk.empty()) return {};
  return std::filesystem::path(WideFromGbk(gbk));
}

namespace platform {

std::filesystem::path ExecutableDirectory() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) {
      std::error_code error;
      return std::filesystem::current_path(error);
    }
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
}

bool CanCreateFiles(const std::filesystem::path& directory) {
  const std::filesystem::path probe =
      directory / (L".lanling-probe-" + std::to_wstring(GetCurrentProcessId()));
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::filesystem::path EnvironmentPath(const char* name) {
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path UserDataBase() {
  const std::filesystem::path roaming = EnvironmentPath("APPDATA");
  return roaming.is_absolute() ? roaming : std::filesystem::path();
}

UniqueFd LockFileExclusively(const std::filesystem::path& path, bool& busy) {
  busy = false;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  // A lock file another user made is still ours to lock: reading is enough for that.
  if (file == INVALID_HANDLE_VALUE) {
    file = CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return UniqueFd();
  OVERLAPPED at{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) &&
      GetLastError() == ERROR_LOCK_VIOLATION) {
    CloseHandle(file);
    busy = true;
    return UniqueFd();
  }
  // The system drops the lock with the handle, however the process ends.
  return UniqueFd(_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY));
}

}  // namespace platform
}  // namespace lanling
