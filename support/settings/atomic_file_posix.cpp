/*
 * Replaces files atomically on POSIX. The bytes go into a mkostemp file beside the link-resolved
 * target, which is renamed over the target, with optional fsyncs of the file and then the
 * directory. Any refusal of the temporary except a missing path falls back to rewriting in place.
 * Locks use flock on the directory's descriptor.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "support/settings/atomic_file.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

void SyncDirectory(const fs::path& directory) {
  // Makes a rename durable; failing here loses nothing already written.
  const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// The fallback for a directory that takes no new file: the bytes go over the old ones, then the
// file is cut to their length.
bool RewriteInPlace(const fs::path& path, std::string_view bytes, FileSync sync) {
  // O_NONBLOCK keeps open from blocking on a FIFO. The fstat check then refuses anything that is
  // not a regular file before any byte is written.
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return WriteAll(file.get(), bytes) &&
         ::ftruncate(file.get(), static_cast<off_t>(bytes.size())) == 0 &&
         (sync == FileSync::kOff || ::fsync(file.get()) == 0);
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A write interrupted by a signal is retried. A short count just advances the view and
      // loops.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool FlushFileData(int fd) { return ::fdatasync(fd) == 0; }

DirectoryLock::DirectoryLock(const fs::path& directory, Mode mode)
    : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_.valid()) return;
  const int operation = mode == Mode::kShared ? LOCK_SH : LOCK_EX;
  // Only an interruption by a signal restarts flock. Any other error leaves the object holding an
  // unlocked descriptor.
  while (::flock(fd_.get(), operation) != 0 && errno == EINTR) {
  }
}

bool ReplaceFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode,
                           FileSync sync) {
  const fs::path target = ResolveLinks(path);
  // mkostemp replaces the six trailing X characters in place, which is why the name is a mutable
  // string.
  std::string temp = TempTemplate(target).string() + std::string(kTempRandom, 'X');
  bool ok = false;
  {
    const UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
    if (!file.valid()) {
      // A missing directory takes nothing either way; any other refusal may still allow
      // writing the file itself.
      if (errno == ENOENT || errno == ENOTDIR) return false;
      return RewriteInPlace(target, bytes, sync);
    }
    ok = ::fchmod(file.get(), mode) == 0 && WriteAll(file.get(), bytes) &&
         (sync == FileSync::kOff || ::fsync(file.get()) == 0);
  }
  // The descriptor was closed at the end of the block above, before the rename.
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  if (sync == FileSync::kOn) SyncDirectory(target.parent_path());
  return true;
}

void RemoveLeftoverTemporaries(const fs::path& directory) {
  const DirectoryLock lock(directory, DirectoryLock::Mode::kExclusive);
  const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  // fdopendir takes ownership of the descriptor it is given. It therefore gets a duplicate, so fd
  // stays open for fstatat and unlinkat.
  DIR* listing = ::fdopendir(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return;
  const uid_t me = ::getuid();
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsOurTemporary(entry->d_name)) continue;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW inspects the entry itself, so a link named like a temporary fails the
    // regular-file check.
    if (::fstatat(fd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && info.st_uid == me) ::unlinkat(fd.get(), entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace lanling
