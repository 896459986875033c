/*
 * Builds and recognises the names of the hidden temporary files used by the atomic replacement,
 * and follows symbolic links to the file a path finally names.
 */
#include "support/settings/atomic_file.h"

#include <string>
#include <system_error>

namespace lanling {

namespace fs = std::filesystem;

fs::path TempTemplate(const fs::path& target) {
  std::u8string name = u8"." + target.filename().u8string();
  name.append(kTempMark.begin(), kTempMark.end());
  return target.parent_path() / name;
}

bool IsOurTemporary(std::string_view name) {
  // The shortest accepted name is a dot, one character, the mark and the random tail. In
  // ".sz.ini.lanling-Ab12Cd" the mark sits right before the last six characters.
  if (name.size() < 2 + kTempMark.size() + kTempRandom || name.front() != '.') return false;
  return name.substr(name.size() - kTempRandom - kTempMark.size(), kTempMark.size()) == kTempMark;
}

fs::path ResolveLinks(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  fs::path current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
    const fs::path target = fs::read_symlink(current, error);
    if (error) return current;
    // A relative link target is taken from the link's own folder.
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return path;
}

}  // namespace lanling
