#include "support/settings/program_paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "support/text/text.h"

namespace lanling {
namespace {

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path& OverriddenDirectory() {
  static std::filesystem::path directory;
  return directory;
}

std::filesystem::path ExecutableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path(error);
  return exe.parent_path();
}

// Creating a file is the only honest test: permission bits say nothing about read-only mounts,
// and root passes every access() check.
bool CanCreateFiles(const std::filesystem::path& directory) {
  const std::filesystem::path probe = directory / (".lanling-probe-" + std::to_string(::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

bool IsInstalledBin(const std::filesystem::path& directory) {
  std::error_code error;
  return directory.filename() == "bin" &&
         std::filesystem::is_directory(directory.parent_path() / "share" / "lanling", error);
}

UniqueFd OpenLockFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // A lock file another user made is still ours to lock: reading is enough for that.
  if (!fd.valid()) fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  return fd;
}

// False only when another open of the file holds the lock.
bool LockExclusively(const UniqueFd& fd) {
  int result = 0;
  while ((result = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return result == 0 || errno != EWOULDBLOCK;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::filesystem::path ProgramDirectory() {
  {
    std::lock_guard lock(OverrideMutex());
    if (!OverriddenDirectory().empty()) return OverriddenDirectory();
  }
  static const std::filesystem::path executable_directory = ExecutableDirectory();
  return executable_directory;
}

void OverrideProgramDirectory(const std::filesystem::path& directory) {
  std::lock_guard lock(OverrideMutex());
  OverriddenDirectory() = directory;
}

std::filesystem::path ChooseDataDirectory(const std::filesystem::path& program_directory,
                                          std::string_view xdg_data_home, std::string_view home) {
  if (!IsInstalledBin(program_directory) && CanCreateFiles(program_directory)) {
    return program_directory;
  }
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  std::filesystem::path base(xdg_data_home);
  if (!base.is_absolute()) {
    base = home.empty() ? TempDirectory() : std::filesystem::path(home) / ".local" / "share";
  }
  const std::filesystem::path directory = base / "lanling";
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  return directory;
}

std::filesystem::path DataDirectory() {
  {
    std::lock_guard lock(OverrideMutex());
    if (!OverriddenDirectory().empty()) return OverriddenDirectory();
  }
  static const std::filesystem::path data_directory = [] {
    // The demo and a second installation on one machine name their folder outright; a restart
    // inherits the environment, so the new process keeps the folder.
    std::filesystem::path named(Environment("LANLING_DATA_DIR"));
    if (named.is_absolute()) {
      std::error_code error;
      std::filesystem::create_directories(named, error);
      return named;
    }
    return ChooseDataDirectory(ProgramDirectory(), Environment("XDG_DATA_HOME"),
                               Environment("HOME"));
  }();
  return data_directory;
}

std::filesystem::path PathFromGbk(std::string_view gbk) {
  return std::filesystem::path(GbkToUtf8(gbk));
}

bool DataFolderLock::Take(const std::filesystem::path& folder) {
  if (held()) return true;
  UniqueFd fd = OpenLockFile(folder / kDataFolderLockName);
  if (!fd.valid()) return true;
  if (!LockExclusively(fd)) return false;
  fd_ = std::move(fd);
  return true;
}

std::filesystem::path TempDirectory() {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : temp;
}

}  // namespace lanling
