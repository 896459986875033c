#include "payment/leftover_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/settings/program_paths.h"
#include "support/settings/settings_store.h"
#include "tests/testing/temp_dir.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;
using testing::WriteFileBytes;

std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What a crash between write and rename leaves is removed; everything else stays, including a
// link that merely carries one of our names and the file it points to.
TEST(LeftoverFilesTest, RemovesOnlyOurOwnLeftovers) {
  testing::TempDir dir;
  const fs::path program = dir / "program";
  const fs::path audio = dir / "audio";
  fs::create_directory(program);
  fs::create_directory(audio);
  for (const char* name : {".sz.ini.lanling-Ab12Cd", ".微信收款记录.txt.lanling-x9Y8z7", "sz.ini",
                           ".sz.ini.lanling-Ab12C", "sz.ini.lanling-Ab12Cd", "notes.txt"}) {
    WriteFileBytes(program / name, "x");
  }
  for (const char* name :
       {"baidu_yuyin_Ab12Cd34.mp3", "baidu_yuyin_Ab12Cd3.mp3", "baidu_yuyin_Ab12Cd34.mp3.part",
        "baidu_yuyin_Wave0000.wav", "baidu_yuyin_Wave000.wav", "song.mp3", "target"}) {
    WriteFileBytes(audio / name, "x");
  }
  fs::create_symlink(audio / "target", audio / "baidu_yuyin_Link0000.mp3");
  fs::create_directory(audio / "baidu_yuyin_Dir00000.mp3");
  // Screenshot folders of a feedback mail go with their pictures; a link named like one is not
  // followed, and a folder of another name stays.
  for (const char* name :
       {"lanling-shot-Ab12Cd", "lanling-shot-x9Y8z7", "lanling-shot-Ab12C", "lanling-shots"}) {
    fs::create_directory(audio / name);
    WriteFileBytes(audio / name / "jt.jpg", "x");
  }
  fs::create_directory(audio / "kept");
  WriteFileBytes(audio / "kept" / "jt.jpg", "x");
  fs::create_directory_symlink(audio / "kept", audio / "lanling-shot-Link00");

  RemoveLeftoverFiles(program, audio);

  EXPECT_EQ(Names(program), (std::vector<std::string>{".sz.ini.lanling-Ab12C", "notes.txt",
                                                      "sz.ini", "sz.ini.lanling-Ab12Cd"}));
  EXPECT_EQ(Names(audio), (std::vector<std::string>{
                              "baidu_yuyin_Ab12Cd3.mp3", "baidu_yuyin_Ab12Cd34.mp3.part",
                              "baidu_yuyin_Dir00000.mp3", "baidu_yuyin_Link0000.mp3",
                              "baidu_yuyin_Wave000.wav", "kept", "lanling-shot-Ab12C",
                              "lanling-shot-Link00", "lanling-shots", "song.mp3", "target"}));
  EXPECT_TRUE(fs::exists(audio / "kept" / "jt.jpg"));
}

// A process that dies between write and rename (here the file-size limit kills it) leaves its
// temporary file; the clean-up at the next start finds it under the name the writer really uses.
TEST(LeftoverFilesTest, RemovesTheTemporaryFileOfAWriterThatDied) {
  testing::TempDir dir;
  OverrideProgramDirectory(dir.path());
  ASSERT_TRUE(WriteSetting("a", "1"));
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit no_core{0, 0};
    const rlimit tiny{64, 64};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGXFSZ, SIG_DFL);
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    (void)WriteSetting("b", std::string(4096, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(Names(dir.path()).size(), 2u);  // sz.ini and the dead writer's temporary file

  RemoveLeftoverFiles(dir.path(), dir / "no-audio");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"sz.ini"});
  EXPECT_EQ(ReadSetting("a", ""), "1");
  OverrideProgramDirectory({});
}

}  // namespace
}  // namespace lanling
