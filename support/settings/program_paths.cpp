/*
 * Resolves the program and data directories and guards a data folder with an exclusive lock file.
 * Tests override both directories at once with one path kept behind a mutex. Each call checks the
 * override before the cached answer, so an override set after first use still takes effect. The
 * executable and data directories are each computed once and then cached.
 */
#include "support/settings/program_paths.h"

#include <mutex>
#include <string>
#include <system_error>

namespace lanling {
namespace {

// Function-local statics are built on first use, so callers from other static initialisers find
// them ready.
std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path& OverriddenDirectory() {
  static std::filesystem::path directory;
  return directory;
}

bool IsInstalledBin(const std::filesystem::path& directory) {
  std::error_code error;
  // A missing or unreadable parent gives false through the error_code instead of throwing.
  return directory.filename() == "bin" &&
         std::filesystem::is_directory(directory.parent_path() / "share" / "lanling", error);
}

}  // namespace

std::filesystem::path ProgramDirectory() {
  {
    std::lock_guard lock(OverrideMutex());
    if (!OverriddenDirectory().empty()) return OverriddenDirectory();
  }
  // Read once, so later calls return the first answer even if the executable moves.
  static const std::filesystem::path executable_directory = platform::ExecutableDirectory();
  return executable_directory;
}

void OverrideProgramDirectory(const std::filesystem::path& directory) {
  std::lock_guard lock(OverrideMutex());
  OverriddenDirectory() = directory;
}

std::filesystem::path ChooseDataDirectory(const std::filesystem::path& program_directory,
                                          std::string_view xdg_data_home, std::string_view home) {
  if (!IsInstalledBin(program_directory) && platform::CanCreateFiles(program_directory)) {
    return program_directory;
  }
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  std::filesystem::path base(xdg_data_home);
  if (!base.is_absolute()) {
    // With HOME empty as well, the data falls back to the temporary folder.
    base = home.empty() ? TempDirectory() : std::filesystem::path(home) / ".local" / "share";
  }
  const std::filesystem::path directory = base / "lanling";
  std::error_code error;
  // A failure to create the folder is ignored, and the path is returned anyway.
  std::filesystem::create_directories(directory, error);
  return directory;
}

std::filesystem::path DataDirectory() {
  {
    std::lock_guard lock(OverrideMutex());
    if (!OverriddenDirectory().empty()) return OverriddenDirectory();
  }
  // Runs only on the first call made without an override, and its answer is kept for the life of
  // the process.
  static const std::filesystem::path data_directory = [] {
    // The demo and a second installation on one machine name their folder outright; a restart
    // inherits the environment, so the new process keeps the folder.
    std::filesystem::path named = platform::EnvironmentPath("LANLING_DATA_DIR");
    std::error_code error;
    // An empty or relative LANLING_DATA_DIR is ignored.
    if (named.is_absolute()) {
      std::filesystem::create_directories(named, error);
      return named;
    }
    const std::filesystem::path program = ProgramDirectory();
    if (!IsInstalledBin(program) && platform::CanCreateFiles(program)) return program;
    // Same rule as ChooseDataDirectory, but the base comes from the platform's user data folder.
    const std::filesystem::path base = platform::UserDataBase();
    const std::filesystem::path directory = (base.empty() ? TempDirectory() : base) / "lanling";
    std::filesystem::create_directories(directory, error);
    return directory;
  }();
  return data_directory;
}

bool DataFolderLock::Take(const std::filesystem::path& folder) {
  // A lock already held is kept, not reopened.
  if (held()) return true;
  bool busy = false;
  UniqueFd fd = platform::LockFileExclusively(folder / kDataFolderLockName, busy);
  // fd_ stays as it was, so held() remains false.
  if (busy) return false;
  // A folder where no lock file can be opened counts as free.
  fd_ = std::move(fd);
  return true;
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  // Copying the bytes as char8_t makes the path read them as UTF-8, not in the narrow locale
  // encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path TempDirectory() {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  // temp_directory_path fails when the named folder is missing or not a directory.
  return error ? std::filesystem::path("/tmp") : temp;
}

}  // namespace lanling
