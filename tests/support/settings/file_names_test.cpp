// Chinese file and folder names survive every file operation of the settings room. On Windows a
// path built from a narrow string is read byte by byte, so these catch any name that skips the
// UTF-16 conversion.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/settings/atomic_file.h"
#include "support/settings/file_system.h"
#include "support/settings/program_paths.h"
#include "support/text/gbk.h"
#include "tests/testing/temp_dir.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(Utf8FromPath(entry.path().filename()));
  }
  return names;
}

TEST(ChineseFileNames, ProgramTextAndSourceTextNameTheSameFile) {
  EXPECT_EQ(PathFromGbk(Gbk("收款/微信收款记录.txt")), PathFromUtf8("收款/微信收款记录.txt"));
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("微信")), "微信");
}

TEST(ChineseFileNames, ReplacementAppendAndLocksKeepTheName) {
  const testing::TempDir temp;
  const fs::path folder = temp.path() / PathFromUtf8("店铺数据");
  ASSERT_TRUE(fs::create_directory(folder));
  const fs::path file = folder / PathFromUtf8("微信收款记录.txt");

  ASSERT_TRUE(ReplaceFileAtomically(file, "first\r\n", 0644));
  ASSERT_TRUE(ReplaceFileAtomically(file, "second\r\n", 0644));
  const std::optional<FileIdentity> before = IdentityOf(file);
  ASSERT_TRUE(before.has_value());
  {
    const UniqueFd appended = OpenForAppend(file);
    ASSERT_TRUE(appended.valid());
    ASSERT_TRUE(WriteAll(appended.get(), "third\r\n"));
    EXPECT_EQ(IdentityOf(appended.get()), IdentityOf(file));
  }
  EXPECT_EQ(testing::ReadFileBytes(file), "second\r\nthird\r\n");
  const std::optional<FileIdentity> after = IdentityOf(file);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->inode, before->inode);
  EXPECT_EQ(after->size, before->size + 7);

  DataFolderLock first;
  DataFolderLock second;
  EXPECT_TRUE(first.Take(folder));
  EXPECT_TRUE(first.held());
  EXPECT_FALSE(second.Take(folder));  // one holder per folder, also within one process

  // No temporary is left, and the record file kept its Chinese name.
  std::vector<std::string> names = Names(folder);
  std::erase(names, ".lanling.lock");
  EXPECT_EQ(names, std::vector<std::string>{"微信收款记录.txt"});
}

TEST(ChineseFileNames, ExclusiveCreationRefusesAnExistingName) {
  const testing::TempDir temp;
  const fs::path file = temp.path() / PathFromUtf8("语音.mp3");
  EXPECT_TRUE(CreatePrivateFile(file).valid());
  errno = 0;
  EXPECT_FALSE(CreatePrivateFile(file).valid());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(IsOwnEntry(file, EntryKind::kFile));
  EXPECT_FALSE(IsOwnEntry(file, EntryKind::kFolder));
  EXPECT_TRUE(IsOwnEntry(temp.path(), EntryKind::kFolder));
}

}  // namespace
}  // namespace lanling
