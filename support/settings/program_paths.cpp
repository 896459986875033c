#include "support/settings/program_paths.h"

#include <mutex>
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

std::filesystem::path PathFromGbk(std::string_view gbk) {
  return std::filesystem::path(GbkToUtf8(gbk));
}

std::filesystem::path TempDirectory() {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : temp;
}

}  // namespace lanling
