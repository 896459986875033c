// Whole-file replacement that never leaves half a file behind: the bytes go into a fresh file
// beside the target, which is then renamed over it. A crash or a full disk leaves the old file.
// Also the pieces around it: an owned descriptor, an advisory lock that lets two processes take
// turns on one directory's files, and the clean-up of temporary files a crash left behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace lanling {

// kOn flushes the new file before the rename and the directory after it, so a power cut keeps
// either the old or the new content; kOff skips both flushes (benchmarks time them apart).
enum class FileSync { kOn, kOff };

// Owns one open file descriptor (-1 for none).
class UniqueFd final {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short writes. False on the first error.
bool WriteAll(int fd, std::string_view bytes);

// Flushes a file's data to the disk (fdatasync; _commit on Windows).
bool FlushFileData(int fd);

// An advisory lock (flock) on a directory, held for the object's life. Every writer of a file in
// that directory that another process may write too takes it exclusively around its whole
// read-modify-write; readers take it shared, so they never see a file rewritten in place half
// done. A directory that cannot be opened is not locked: the file operation itself then fails
// or goes ahead alone.
class DirectoryLock final {
 public:
  enum class Mode { kShared, kExclusive };
  DirectoryLock(const std::filesystem::path& directory, Mode mode);

 private:
  UniqueFd fd_;
};

// The file a path finally names once symbolic links are followed (it need not exist). A path
// that is no link, or a loop of links, is returned as it is.
[[nodiscard]] std::filesystem::path ResolveLinks(const std::filesystem::path& path);

// Replaces the file `path` names with `bytes`. A symbolic link is written through, never
// replaced: the file it points to gets the new content. A new file carries permission bits
// `mode`. When the directory refuses a temporary file (read-only folder, writable file), the
// file is rewritten in place instead, keeping its own permission bits; that one write is not
// atomic. False when nothing was written; no temporary file stays behind.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           FileSync sync = FileSync::kOn);

// Removes the temporary files of ReplaceFileAtomically that a crash between write and rename
// left in `directory`: only ours (by name pattern), only regular files of this user. Takes the
// directory's lock, so it never removes a file another process is still writing.
void RemoveLeftoverTemporaries(const std::filesystem::path& directory);

// Temporary files are hidden and carry our mark, so a clean-up can tell them from anything else:
// ".sz.ini.lanling-Ab12Cd".
inline constexpr std::string_view kTempMark = ".lanling-";
inline constexpr std::size_t kTempRandom = 6;  // the XXXXXX of mkstemp

// The name of a temporary for `target` without its random tail, beside the target.
[[nodiscard]] std::filesystem::path TempTemplate(const std::filesystem::path& target);
[[nodiscard]] bool IsOurTemporary(std::string_view name);

}  // namespace lanling
