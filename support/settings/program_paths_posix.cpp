#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "support/settings/program_paths.h"
#include "support/text/text.h"

namespace lanling {

std::filesystem::path PathFromGbk(std::string_view gbk) {
  return std::filesystem::path(GbkToUtf8(gbk));
}

namespace platform {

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

std::filesystem::path EnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path UserDataBase() {
  const std::filesystem::path xdg = EnvironmentPath("XDG_DATA_HOME");
  if (xdg.is_absolute()) return xdg;
  const std::filesystem::path home = EnvironmentPath("HOME");
  return home.empty() ? std::filesystem::path() : home / ".local" / "share";
}

UniqueFd LockFileExclusively(const std::filesystem::path& path, bool& busy) {
  busy = false;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // A lock file another user made is still ours to lock: reading is enough for that.
  if (!fd.valid()) fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return fd;
  int result = 0;
  while ((result = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Only another open of the file holding the lock makes it busy.
  if (result != 0 && errno == EWOULDBLOCK) {
    busy = true;
    return UniqueFd();
  }
  return fd;
}

}  // namespace platform
}  // namespace lanling
