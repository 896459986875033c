// Where the program keeps its files. A copied folder is a whole installation: the executable, its
// pictures, sz.ini and the record file side by side. An installed program, or one in a folder it
// cannot write, keeps the owner's files in the user's data folder instead. Tests point the
// directory elsewhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/settings/atomic_file.h"

namespace lanling {

// The directory of the running executable (not the working directory).
[[nodiscard]] std::filesystem::path ProgramDirectory();

// Makes ProgramDirectory() and DataDirectory() answer `directory` from now on; an empty path
// restores the default.
void OverrideProgramDirectory(const std::filesystem::path& directory);

// The folder of sz.ini and the record file, created on first use: LANLING_DATA_DIR when the
// environment names an absolute folder, otherwise ChooseDataDirectory's choice.
[[nodiscard]] std::filesystem::path DataDirectory();

// DataDirectory()'s rule: `program_directory` itself when files can be created there and it is
// not the bin/ of an installed prefix (one holding share/lanling); otherwise
// `xdg_data_home`/lanling, or `home`/.local/share/lanling when that is empty or not absolute.
[[nodiscard]] std::filesystem::path ChooseDataDirectory(
    const std::filesystem::path& program_directory, std::string_view xdg_data_home,
    std::string_view home);

// A path named by program text (GBK, e.g. a value of sz.ini) in the file system's own encoding
// (UTF-8): the one place where a GBK text becomes a path.
[[nodiscard]] std::filesystem::path PathFromGbk(std::string_view gbk);

// A path named by UTF-8 text (a source literal): mingw reads a narrow string byte by byte, so
// every name with Chinese in it goes through here.
[[nodiscard]] std::filesystem::path PathFromUtf8(std::string_view utf8);
// And back: a path's name as UTF-8 bytes (path::string() may throw on Windows).
[[nodiscard]] std::string Utf8FromPath(const std::filesystem::path& path);

// The user's temporary folder.
[[nodiscard]] std::filesystem::path TempDirectory();

// The system-facing halves (program_paths_posix.cpp / program_paths_win.cpp).
namespace platform {
// The folder of the running executable, or the working directory when the system will not say.
[[nodiscard]] std::filesystem::path ExecutableDirectory();
// Whether a file can be created in `directory` (tried, not guessed from permission bits).
[[nodiscard]] bool CanCreateFiles(const std::filesystem::path& directory);
// An environment variable as a path; empty when unset.
[[nodiscard]] std::filesystem::path EnvironmentPath(const char* name);
// The base of the owner's data folder when the program's own folder will not do: XDG_DATA_HOME
// (or ~/.local/share) on POSIX, the roaming application data folder on Windows.
[[nodiscard]] std::filesystem::path UserDataBase();
// Opens and locks `path` exclusively without waiting. An invalid descriptor when the file cannot
// be opened; `busy` tells whether another process holds the lock.
[[nodiscard]] UniqueFd LockFileExclusively(const std::filesystem::path& path, bool& busy);
}  // namespace platform

// The lock file of a data folder.
inline constexpr std::string_view kDataFolderLockName = ".lanling.lock";

// A data folder held by this process alone for as long as the object lives: two programs on one
// sz.ini and one record file would each undo the other's writes. The system lets the lock go
// however the process ends, so a crashed run never blocks the next one.
class DataFolderLock final {
 public:
  // False when another process holds `folder`. A folder where no lock file can be opened counts
  // as free: a program that can write nothing there has nothing to guard.
  [[nodiscard]] bool Take(const std::filesystem::path& folder);
  [[nodiscard]] bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

}  // namespace lanling
