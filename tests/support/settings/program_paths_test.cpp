/*
 * Checks how the data folder is chosen. ChooseDataDirectory takes the program's folder, an
 * XDG_DATA_HOME value and a home folder. It keeps the program folder only when that folder is a
 * writable copy; otherwise it uses an absolute XDG_DATA_HOME plus lanling, or else
 * home/.local/share/lanling, and creates the folder it picks. OverrideProgramDirectory skips the
 * choice.
 */
#include "support/settings/program_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/testing/temp_dir.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

TEST(DataDirectory, BesideTheProgramOnlyForAWritableCopiedFolder) {
  const testing::TempDir root;
  const fs::path copied = root / "copied";
  const fs::path tools_bin = root / "tools" / "bin";
  const fs::path installed_bin = root / "usr" / "bin";
  // root/usr/share/lanling marks root/usr as an installed prefix, which sends usr/bin to the XDG
  // folder while tools/bin stays where it is.
  for (const fs::path& dir : {copied, tools_bin, installed_bin, root / "usr/share/lanling"}) {
    fs::create_directories(dir);
  }
  const std::string xdg = (root / "xdg").string();
  const std::string home = (root / "home").string();
  const fs::path xdg_data = root / "xdg" / "lanling";
  const fs::path home_data = root / "home" / ".local/share/lanling";

  struct Case {
    const char* what;
    fs::path program;
    std::string xdg_data_home;
    fs::path expected;
  };
  const Case cases[] = {
      {"a copied folder keeps everything together", copied, xdg, copied},
      {"a bin/ that is no installed prefix is a copied folder", tools_bin, xdg, tools_bin},
      {"an installed prefix's bin/, writable or not", installed_bin, xdg, xdg_data},
      {"a folder no one can create files in", "/proc/self", xdg, xdg_data},
      {"no XDG_DATA_HOME", installed_bin, "", home_data},
      {"a relative XDG_DATA_HOME is ignored", installed_bin, "relative/data", home_data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path chosen = ChooseDataDirectory(c.program, c.xdg_data_home, home);
    EXPECT_EQ(chosen, c.expected);
    EXPECT_TRUE(fs::is_directory(chosen));
  }
  // The writability probe leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(copied));
}

TEST(DataDirectory, AnOverriddenProgramDirectoryIsUsedAsIs) {
  const testing::TempDir dir;
  OverrideProgramDirectory(dir.path());
  EXPECT_EQ(DataDirectory(), dir.path());
  // An empty path clears the override, so later tests choose the folder again.
  OverrideProgramDirectory({});
}

}  // namespace
}  // namespace lanling
