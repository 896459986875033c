// The file-system calls the rooms above need where POSIX and Windows differ: a file's identity,
// appending, exclusive creation, ownership checks and the local clock. file_system_posix.cpp and
// file_system_win.cpp.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "support/settings/atomic_file.h"

namespace lanling {

// What tells a file apart from its replacement or from itself grown: a rename brings a new file
// (another identity), an append changes size and time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

[[nodiscard]] std::optional<FileIdentity> IdentityOf(int fd);
[[nodiscard]] std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// An existing file opened for appending; never a terminal, never waiting on a FIFO, not inherited.
[[nodiscard]] UniqueFd OpenForAppend(const std::filesystem::path& path);

// A new file only this user may read, created here or not at all (never through a link); errno is
// EEXIST when something already has the name.
[[nodiscard]] UniqueFd CreatePrivateFile(const std::filesystem::path& path);

// A new folder inside `parent` named `prefix` and a random ending, only this user may enter;
// empty when none could be made.
[[nodiscard]] std::filesystem::path CreatePrivateFolder(const std::filesystem::path& parent,
                                                        std::string_view prefix);

// Cuts an open file to `size` bytes.
bool TruncateFile(int fd, std::int64_t size);

enum class EntryKind { kFile, kFolder };

// True when `path` itself (not a link to it) is a file or folder of that kind that this user
// owns: what a clean-up in a shared folder may remove.
[[nodiscard]] bool IsOwnEntry(const std::filesystem::path& path, EntryKind kind);

// The local calendar time of `when`; false when the system cannot say.
bool ToLocalTime(std::time_t when, std::tm& local);

}  // namespace lanling
