/*
 * Makes a scratch directory for a test, removes it with all its contents, and reads or writes
 * whole files as raw bytes. The constructor tries up to 100 random eight-character names under the
 * system temporary folder and keeps the first one that create_directory newly made. The destructor
 * gives the owner full rights on the folder again before remove_all, and passes error codes in
 * both calls so that nothing throws.
 */
#include "tests/testing/temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace lanling::testing {

TempDir::TempDir() {
  // create_directory tells a fresh folder from an existing one, as mkdtemp does (and Windows has
  // no mkdtemp).
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "lanling-test-";
    for (int i = 0; i < 8; ++i) name += kLetters[source() % 36];
    std::error_code error;
    // create_directory returns false when the name already exists and also when creation fails,
    // with `error` set. Either way another name is tried, and after 100 misses the constructor
    // throws.
    if (std::filesystem::create_directory(base / name, error)) {
      path_ = base / name;
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lanling::testing
