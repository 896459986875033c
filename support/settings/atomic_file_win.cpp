/*
 * Replaces files atomically on Windows. The bytes go into a hidden file created under a random
 * name beside the link-resolved target. That file is flushed when asked, unhidden, and moved over
 * the target with MoveFileExW. Any refusal of the temporary except a missing path falls back to
 * rewriting the target in place. Directory locks take one byte of a hidden lock file through
 * LockFileEx, wrapped in a C runtime descriptor so UniqueFd owns the handle.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <random>
#include <string>
#include <system_error>

#include "support/settings/atomic_file.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Directories take no byte-range lock, so a directory's lock is byte 1 of a hidden file in it
// (byte 0 is the data folder's own lock).
constexpr std::wstring_view kDirectoryLockName = L".lanling.lock";

bool WriteHandle(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count. Writing at most 1 GiB per call keeps the cast in range, so a
    // 3 GiB buffer goes out in three calls.
    const DWORD chunk = bytes.size() > 1U << 30 ? 1U << 30 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

class Handle final {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// The fallback for a directory that takes no new file: the bytes go over the old ones, then the
// file is cut to their length.
bool RewriteInPlace(const fs::path& path, std::string_view bytes, FileSync sync) {
  // FILE_SHARE_READ lets readers keep the file open while other writers are shut out during the
  // rewrite.
  const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // SetEndOfFile cuts the file at the current position, which the writes left just past the last
  // new byte.
  return file.valid() && WriteHandle(file.get(), bytes) && SetEndOfFile(file.get()) &&
         (sync == FileSync::kOff || FlushFileBuffers(file.get()));
}

std::wstring RandomTail() {
  static constexpr wchar_t kLetters[] =
      L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device source;
  std::wstring tail;
  // Each character is one of the 62 letters and digits, giving the kTempRandom-character tail that
  // IsOurTemporary expects.
  for (std::size_t i = 0; i < kTempRandom; ++i) tail.push_back(kLetters[source() % 62]);
  return tail;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) _close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) _close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const unsigned chunk = bytes.size() > 1U << 30 ? 1U << 30 : static_cast<unsigned>(bytes.size());
    const int written = _write(fd, bytes.data(), chunk);
    if (written < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool FlushFileData(int fd) { return _commit(fd) == 0; }

DirectoryLock::DirectoryLock(const fs::path& directory, Mode mode) {
  const fs::path path = directory / kDirectoryLockName;
  // OPEN_ALWAYS creates the lock file on first use, and kShareAll lets every process open it at
  // the same time.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Where the lock file cannot be created or opened for writing, an existing one opened for
    // reading is still enough to lock.
    file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  at.Offset = 1;
  const DWORD flags = mode == Mode::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  // The lock goes with the handle: closing the descriptor releases it.
  LockFileEx(file, flags, 0, 1, 0, &at);
  fd_ = UniqueFd(_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY));
}

bool ReplaceFileAtomically(const fs::path& path, std::string_view bytes, mode_t /*mode*/,
                           FileSync sync) {
  const fs::path target = ResolveLinks(path);
  const fs::path stem = TempTemplate(target);
  fs::path temp;
  HANDLE created = INVALID_HANDLE_VALUE;
  // CREATE_NEW fails with ERROR_FILE_EXISTS when the random name is taken. That is the only
  // failure that draws another name, up to 100 tries.
  for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temp = stem.wstring() + RandomTail();
    created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (created == INVALID_HANDLE_VALUE) {
    // GetLastError still holds the error of the last CreateFileW, since the loop made no other
    // Windows call after it.
    const DWORD error = GetLastError();
    // A missing directory takes nothing either way; any other refusal may still allow writing
    // the file itself.
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) return false;
    return RewriteInPlace(target, bytes, sync);
  }
  bool ok = false;
  {
    const Handle file(created);
    ok = WriteHandle(file.get(), bytes) && (sync == FileSync::kOff || FlushFileBuffers(file.get()));
  }
  // The renamed file must not stay hidden.
  if (ok) ok = SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
  // With kOn, the move waits until it has reached the disk, the counterpart of the directory fsync
  // on POSIX.
  const DWORD flags =
      MOVEFILE_REPLACE_EXISTING | (sync == FileSync::kOn ? MOVEFILE_WRITE_THROUGH : 0);
  if (ok) ok = MoveFileExW(temp.c_str(), target.c_str(), flags);
  // A failure at any step after creation deletes the temporary.
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

void RemoveLeftoverTemporaries(const fs::path& directory) {
  const DirectoryLock lock(directory, DirectoryLock::Mode::kExclusive);
  WIN32_FIND_DATAW entry{};
  // Only names that start with a dot are listed, and every temporary starts with one.
  const fs::path pattern = directory / L".*";
  const HANDLE listing = FindFirstFileW(pattern.c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    // Folders and reparse points such as links are skipped, so only plain files get deleted.
    if ((entry.dwFileAttributes & kNotPlain) != 0) continue;
    const std::u8string name = fs::path(entry.cFileName).u8string();
    if (!IsOurTemporary(
            std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))) {
      continue;
    }
    DeleteFileW((directory / entry.cFileName).c_str());
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
}

}  // namespace lanling
