/*
 * Answers file-system questions and makes private files and folders through POSIX calls. Failures
 * come back as nullopt, an empty path or false rather than as exceptions. Each function stands
 * alone, with no shared state and no required order of calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/settings/file_system.h"

namespace lanling {
namespace {

// Device and inode name the file, while size and modification time tell whether it changed. The
// time is folded into nanoseconds: tv_sec 2 and tv_nsec 5 give 2000000005.
FileIdentity IdentityFrom(const struct stat& info) {
  return FileIdentity{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::int64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return IdentityFrom(info);
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return IdentityFrom(info);
}

UniqueFd OpenForAppend(const std::filesystem::path& path) {
  // O_NONBLOCK makes opening a FIFO that has no reader fail at once instead of hanging. O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

UniqueFd CreatePrivateFile(const std::filesystem::path& path) {
  // O_EXCL together with O_NOFOLLOW fails on any existing name, a symbolic link included. The mode
  // 0600 is still narrowed by the umask.
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         S_IRUSR | S_IWUSR));
}

std::filesystem::path CreatePrivateFolder(const std::filesystem::path& parent,
                                          std::string_view prefix) {
  std::string pattern = (parent / prefix).string() + "XXXXXX";
  // mkdtemp rewrites the six X's in the buffer in place and creates the folder with mode 0700, so
  // the returned string is the new folder's name.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool TruncateFile(int fd, std::int64_t size) {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool IsOwnEntry(const std::filesystem::path& path, EntryKind kind) {
  struct stat info {};
  // lstat judges a symbolic link itself rather than its target, so a link is neither kind. The
  // owner must be the real user id.
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::getuid()) return false;
  return kind == EntryKind::kFile ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode);
}

bool ToLocalTime(std::time_t when, std::tm& local) {
  // localtime_r fills the caller's tm, so concurrent callers share no static buffer.
  return ::localtime_r(&when, &local) != nullptr;
}

}  // namespace lanling
