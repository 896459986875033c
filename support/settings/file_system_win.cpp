/*
 * Windows counterparts of the same helpers, built on Win32 handles and the CRT's descriptor
 * functions. A descriptor reaches its handle through _get_osfhandle. A path is opened just long
 * enough to read its identity. The private file and folder rely on the user's temporary folder
 * being private rather than on permissions.
 */
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cwchar>
#include <string>

#include "support/settings/file_system.h"

namespace lanling {
namespace {

// The check on INVALID_HANDLE_VALUE comes first because _get_osfhandle returns it for a bad
// descriptor. The volume serial number and the file index take the place of device and inode. join
// glues two 32-bit halves together: high 1 and low 2 give 0x100000002.
std::optional<FileIdentity> IdentityOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) {
    return std::nullopt;
  }
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  const std::uint64_t written = join(info.ftLastWriteTime.dwHighDateTime,
                                     info.ftLastWriteTime.dwLowDateTime);  // 100 ns units
  // FILETIME counts 100-ns ticks, so multiplying by 100 gives nanoseconds.
  return FileIdentity{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                      static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
                      static_cast<std::int64_t>(written * 100)};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(int fd) {
  return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  // Desired access 0 only queries metadata. Sharing every mode avoids clashing with other opens,
  // and FILE_FLAG_BACKUP_SEMANTICS lets a folder open as well as a file.
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::optional<FileIdentity> identity = IdentityOfHandle(file);
  // The identity is read before the handle closes, and only a valid handle is closed.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return identity;
}

UniqueFd OpenForAppend(const std::filesystem::path& path) {
  int fd = -1;
  // _SH_DENYNO lets other opens share the file, _O_NOINHERIT keeps child processes from getting
  // the descriptor, and _O_BINARY stops CRLF translation.
  if (_wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                0) != 0) {
    return UniqueFd();
  }
  return UniqueFd(fd);
}

UniqueFd CreatePrivateFile(const std::filesystem::path& path) {
  // The user's own temporary folder is private on Windows; _O_EXCL refuses any existing name.
  int fd = -1;
  if (_wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) {
    return UniqueFd();
  }
  return UniqueFd(fd);
}

std::filesystem::path CreatePrivateFolder(const std::filesystem::path& parent,
                                          std::string_view prefix) {
  // The user's temporary folder is private already; a fresh name is all that is needed.
  const std::wstring stem = (parent / std::filesystem::path(prefix)).wstring();
  // Up to 100 names are tried. The attempt number changes each eight-hex-digit ending even within
  // one tick. Only ERROR_ALREADY_EXISTS leads to another try; any other failure gives an empty
  // path at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t ending[16] = {};
    swprintf(ending, 16, L"%08lx",
             static_cast<unsigned long>(GetTickCount() * 2654435761u ^ GetCurrentProcessId() ^
                                        static_cast<unsigned>(attempt)));
    const std::wstring path = stem + ending;
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

// _chsize_s takes a 64-bit size and either cuts the file or extends it with zeros.
bool TruncateFile(int fd, std::int64_t size) { return _chsize_s(fd, size) == 0; }

bool IsOwnEntry(const std::filesystem::path& path, EntryKind kind) {
  // Temporary folders are per user on Windows: what is there is ours, unless it is a link.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A missing entry and any reparse point, whether a symbolic link or a junction, are both
  // refused.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  // The only test is the directory bit, so for kFile any entry that is not a folder passes.
  return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == (kind == EntryKind::kFolder);
}

// localtime_s reports success as 0 and takes its arguments in the reverse order of localtime_r.
bool ToLocalTime(std::time_t when, std::tm& local) { return localtime_s(&local, &when) == 0; }

}  // namespace lanling
