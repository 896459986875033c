/*
 * Tests the sz.ini settings store. ReadSetting and WriteSetting work on the section the Setting
 * keys belong to, WriteSettingIn and WriteSettingsIn on any named section, and
 * Load/SaveInstallationSettings on the installation section with built-in defaults. The fixture
 * points the program directory at a fresh temporary folder, so each test starts with no sz.ini and
 * every write lands there. Files hold GBK text. The tests cover parsing, key checks, the value
 * length limit, whole-file replacement, writes from several threads and processes, read-only
 * folders, symbolic links and the masking of secrets.
 */
#include "support/settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/settings/atomic_file.h"
#include "support/settings/installation_settings.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "tests/testing/child_process.h"
#include "tests/testing/temp_dir.h"

namespace lanling {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

class SettingsStoreTest : public ::testing::Test {
 protected:
  // Every store call in a test resolves sz.ini inside this temporary folder.
  void SetUp() override { OverrideProgramDirectory(dir_.path()); }
  // Clears the override so no later test uses a folder that no longer exists.
  void TearDown() override { OverrideProgramDirectory({}); }

  [[nodiscard]] std::filesystem::path IniPath() const { return dir_ / "sz.ini"; }
  // Test text is written in UTF-8 and converted with Gbk, because the file on disk is GBK.
  void WriteIni(std::string_view utf8) { WriteFileBytes(IniPath(), Gbk(utf8)); }

  TempDir dir_;
};

// How many times `name` was given new content since the last call: a file renamed over it, or a
// write to it closed. Reading the whole queue is enough, as the kernel queues an event before
// the rename or close that causes it returns.
int ReplacementsOf(const UniqueFd& watch, std::string_view name) {
  int count = 0;
  // The buffer is aligned for inotify_event so that each record header can be read in place.
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    // The watch is non-blocking, so read fails once the queue is empty, and that ends the count.
    const ssize_t n = ::read(watch.get(), buffer, sizeof buffer);
    if (n <= 0) return count;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events about the watched folder itself carry len 0 and no name.
      if (event->len > 0 && std::string_view(event->name) == name) ++count;
      // Each record is the fixed header followed by len bytes of padded name; for example, a
      // 16-byte header with len 16 moves at on by 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

TEST_F(SettingsStoreTest, MissingFileReadsDefaultsAndFirstWriteCreatesIt) {
  EXPECT_EQ(ReadSetting(Setting::kHead, "d"), "d");
  EXPECT_FALSE(std::filesystem::exists(IniPath()));  // reading creates nothing

  EXPECT_TRUE(WriteSetting(Setting::kHead, Gbk("微信收款到账、")));
  // The first write creates both the section header and the key, with CRLF line ends.
  EXPECT_EQ(ReadFileBytes(IniPath()), Gbk("[设置]\r\n头=微信收款到账、\r\n"));
  struct stat info {};
  ASSERT_EQ(::stat(IniPath().c_str(), &info), 0);
  // The new file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir_.path()),
                                               std::filesystem::directory_iterator()),
            std::vector<std::filesystem::path>{IniPath()});  // no temporary file left behind
}

// An empty value that was written stays present and reads back as empty, not as the default; a key
// that was never written still returns the default.
TEST_F(SettingsStoreTest, EmptyValueIsNotAbsent) {
  ASSERT_TRUE(WriteSetting(Setting::kWindowMessage, Gbk(settings_text::kDropMessage)));
  EXPECT_EQ(ReadSetting(Setting::kWindowMessage, "x"), Gbk(settings_text::kDropMessage));
  ASSERT_TRUE(WriteSetting(Setting::kWindowMessage, ""));
  EXPECT_EQ(ReadSetting(Setting::kWindowMessage, "x"), "");
  EXPECT_EQ(ReadSetting(Setting::kShopName, "x"), "x");
}

// Each case writes a whole file and reads one key, and nullptr means the default comes back. LF,
// CRLF and a lone CR all end a line, and spaces and tabs are trimmed around section names, keys
// and values. One pair of matching quotes is stripped with the spaces inside kept, while unmatched
// quotes stay. Keys compare without ASCII case. The value starts after the first '=', and the
// first of two duplicate keys wins. Lines starting with ';', lines with no '=', keys outside the
// section, and keys under a repeated section header are all ignored.
TEST_F(SettingsStoreTest, ReadsWhatTheWindowsReaderReads) {
  struct Case {
    const char* file;  // UTF-8, converted to GBK
    const char* key;
    const char* expected;  // nullptr: absent
  };
  const Case cases[] = {
      {"[设置]\n头=甲\n", "头", "甲"},
      {"[设置]\r\n头=甲\r\n尾=乙", "尾", "乙"},
      {"[设置]\r头=甲\r", "头", "甲"},
      {"  [ 设置 ]  \n \t头 \t=  甲 乙 \t\n", "头", "甲 乙"},
      {"[设置]\n头=\"  引号 \"\n", "头", "  引号 "},
      {"[设置]\n头='单'\n", "头", "单"},
      {"[设置]\n头=\"不配'\n", "头", "\"不配'"},
      {"[设置]\n头=\"\n", "头", "\""},
      {"[设置]\nQQ联系方式=1\n", "qq联系方式", "1"},
      {"[设置]\nabc=1\n", "ABC", "1"},
      {"[设置]\n头=a=b\n", "头", "a=b"},
      {"[设置]\n头=1\n头=2\n", "头", "1"},
      {"[设置]\n;头=1\n", "头", nullptr},
      {"[设置]\n头\n", "头", nullptr},
      {"[别的]\n头=1\n[设置]\n尾=2\n", "头", nullptr},
      {"[设置]\n尾=2\n[别的]\n头=1\n", "头", nullptr},
      {"头=1\n", "头", nullptr},
      {"[设置]\n头=1\n[设置]\n尾=2\n", "尾", nullptr},
      {"", "头", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteIni(c.file);
    EXPECT_EQ(ReadSetting(Gbk(c.key), "<absent>"), c.expected ? Gbk(c.expected) : "<absent>");
  }
}

TEST_F(SettingsStoreTest, GbkSecondBytesAreNotFoldedAsLetters) {
  // Two GBK characters whose second bytes are 'A' and 'a': folding those would make them one key.
  const std::string upper = "\xC5\x41";
  const std::string lower = "\xC5\x61";
  WriteFileBytes(IniPath(), Gbk("[设置]\r\n") + upper + "=1\r\n");
  // Only the key spelled with the same second byte matches; the other reads as absent.
  EXPECT_EQ(ReadSetting(upper, "absent"), "1");
  EXPECT_EQ(ReadSetting(lower, "absent"), "absent");
}

// Values read back are cut to kSettingValueLimit bytes, so the two extra bytes after a value of
// exactly the limit are dropped.
TEST_F(SettingsStoreTest, LongValuesAreCutToTheReplyBuffer) {
  const std::string exact(kSettingValueLimit, 'a');
  ASSERT_TRUE(WriteSetting(Setting::kTail, exact + "bc"));
  EXPECT_EQ(ReadSetting(Setting::kTail, ""), exact);

  // A GBK character across the limit goes as a whole.
  const std::string almost(kSettingValueLimit - 1, 'a');
  // Here the limit falls inside the two-byte character, so the whole character is dropped and
  // limit - 1 bytes come back.
  ASSERT_TRUE(WriteSetting(Setting::kTail, almost + Gbk("元")));
  EXPECT_EQ(ReadSetting(Setting::kTail, ""), almost);
}

// A write changes only its own line: comments, other sections and unknown keys stay, and every LF
// becomes CRLF. The rewritten key loses the spaces around '='. A new key goes after its section's
// last entry, before the blank line, and a new section is appended at the end of the file.
TEST_F(SettingsStoreTest, WriteKeepsEverythingElseAndUsesCrLf) {
  WriteIni(
      "; 注释\n"
      "[其他]\n"
      "x = 1\n"
      "\n"
      "[设置]\n"
      "是否启用欢迎语音 = 1\n"
      "未知=保留\n"
      "\n"
      "[安装]\n"
      "WebHost=127.0.0.1\n");
  ASSERT_TRUE(WriteSetting(Setting::kWelcomeVoice, "0"));
  ASSERT_TRUE(WriteSetting(Setting::kRestart, "1"));
  ASSERT_TRUE(WriteSettingIn("Neu", "Key", "v"));
  EXPECT_EQ(ReadFileBytes(IniPath()), Gbk("; 注释\r\n"
                                          "[其他]\r\n"
                                          "x = 1\r\n"
                                          "\r\n"
                                          "[设置]\r\n"
                                          "是否启用欢迎语音=0\r\n"
                                          "未知=保留\r\n"
                                          "重启=1\r\n"
                                          "\r\n"
                                          "[安装]\r\n"
                                          "WebHost=127.0.0.1\r\n"
                                          "[Neu]\r\n"
                                          "Key=v\r\n"));
}

TEST_F(SettingsStoreTest, RewritesAKeyUnderItsOwnSpellingAndKeepsValuesOnOneLine) {
  WriteIni("[设置]\nqq联系方式=1\n");
  // The file's lowercase spelling matches the setting's key and is kept. The value is cut at its
  // first line break, so the injected text never becomes lines of the file.
  ASSERT_TRUE(WriteSetting(Setting::kContact, "2\r\n[设置]\r\n头=注入"));
  EXPECT_EQ(ReadFileBytes(IniPath()), Gbk("[设置]\r\nqq联系方式=2\r\n"));
  // 头 appears only in the injected text, so finding it absent shows that no key was created.
  EXPECT_EQ(ReadSetting(Setting::kHead, "absent"), "absent");
}

// The stand-in writes the installation section while a program may already be reading it: a
// reader must never find hosts without the CA file that makes them trusted, or no probe address.
TEST_F(SettingsStoreTest, SeveralKeysGoInOneReplacementOrNotAtAll) {
  WriteIni("[安装]\nwebhost=old\nMailAccount=shop@example.com\n[设置]\n店名=小店\n");
  // The watch on the folder counts how often sz.ini gets new content, to show that all three keys
  // went in with one replacement.
  const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(::inotify_add_watch(watch.get(), dir_.path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);

  InstallationSettings settings = LoadInstallationSettings();
  settings.web_host = "127.0.0.1:19500";
  settings.probe_url = "http://127.0.0.1:19510/";
  settings.ca_file = "/demo/standin-ca.pem";
  ASSERT_TRUE(SaveInstallationSettings(settings));
  EXPECT_EQ(ReplacementsOf(watch, "sz.ini"), 1);
  const InstallationSettings read = LoadInstallationSettings();
  EXPECT_EQ(read.web_host, "127.0.0.1:19500");
  EXPECT_EQ(read.probe_url, "http://127.0.0.1:19510/");
  EXPECT_EQ(read.ca_file, "/demo/standin-ca.pem");
  EXPECT_EQ(read.mail_account, "shop@example.com");
  const std::string text = ReadFileBytes(IniPath());
  // The key keeps the lowercase spelling it already had in the file.
  EXPECT_NE(text.find("\r\nwebhost=127.0.0.1:19500\r\n"), std::string::npos);
  EXPECT_NE(text.find(Gbk("\r\n[设置]\r\n店名=小店\r\n")), std::string::npos);

  // One key containing '=' fails the whole batch, so the valid WebHost entry is not written
  // either.
  const SettingEntry with_a_bad_key[] = {{"WebHost", "127.0.0.1:1"}, {"Bad=Key", "x"}};
  EXPECT_FALSE(WriteSettingsIn(InstallationSection(), with_a_bad_key));
  EXPECT_EQ(ReplacementsOf(watch, "sz.ini"), 0);
  EXPECT_EQ(ReadFileBytes(IniPath()), text);
}

TEST_F(SettingsStoreTest, RejectsKeysThatWouldBreakTheFile) {
  // A lead byte pairs only with a real second byte, so none of these can hide a line break, an
  // "=" or a NUL behind a lead byte and set another key (here 头).
  const std::string head = Gbk("头");
  // Rejected keys: the empty key, a leading space, an '=', a leading '[' or ';', a CR, LF or NUL,
  // any of these right after a lead byte, a lead byte at the end, and lead bytes followed by a
  // byte outside the second-byte range.
  const std::string keys[] = {"",
                              " a",
                              "a=b",
                              "[a",
                              "a\nb",
                              ";a",
                              "a\rb",
                              std::string("a\0b", 3),
                              "x\xD0\n" + head,
                              "\xD0=" + head,
                              "\xD0\r" + head,
                              std::string("\xD0\0", 2) + head,
                              "a\xD0",
                              "\x81\x7F",
                              "\x81\x3F",
                              "\x81\xFF"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(::testing::PrintToString(key));
    EXPECT_FALSE(WriteSetting(key, "v42"));
  }
  // No rejected write creates sz.ini.
  EXPECT_FALSE(std::filesystem::exists(IniPath()));

  // The edges of the second-byte range, "[" among them, are whole characters and read back.
  for (const std::string key : {"\x81\x40", "\xFE\xFE", "\x81[", "\x81="}) {
    SCOPED_TRACE(::testing::PrintToString(key));
    // A second byte of '=' is still refused and reads as absent; the other edge keys are written
    // and read back.
    EXPECT_EQ(WriteSetting(key, "v"), key[1] != '=');
    EXPECT_EQ(ReadSetting(key, "d"), key[1] != '=' ? "v" : "d");
  }
  // None of the writes above set 头.
  EXPECT_EQ(ReadSetting(head, "d"), "d");
}

// Each garbage file, among them random bytes and a single 1 MiB line, reads as defaults, accepts a
// write and returns the written value.
TEST_F(SettingsStoreTest, SurvivesGarbageFiles) {
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919) % 256);
  const std::string files[] = {
      "",
      noise,
      std::string(1 << 20, 'x'),
      "=\n==\n[\n]\n[]\n=1\n[[x]]\n",
      Gbk("[设置") + "\n" + Gbk("头=1"),
      std::string("[\xC9\xE8\xD6\xC3]\n\xFF=\x81\n"),
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file.substr(0, 20));
    WriteFileBytes(IniPath(), file);
    EXPECT_EQ(ReadSetting(Setting::kShopName, "d"), "d");
    ASSERT_TRUE(WriteSetting(Setting::kShopName, Gbk("小店")));
    EXPECT_EQ(ReadSetting(Setting::kShopName, "d"), Gbk("小店"));
    // The installation section falls back to its built-in defaults as well.
    EXPECT_EQ(LoadInstallationSettings().web_host, "wx.qq.com");
  }
}

// Each write returns false without throwing, and the old value or the default is what reads back.
TEST_F(SettingsStoreTest, WritesFailQuietlyWhereTheFileCannotBeReplaced) {
  WriteIni("[设置]\n头=旧\n");
  std::filesystem::permissions(IniPath(), std::filesystem::perms::owner_read);
  EXPECT_FALSE(WriteSetting(Setting::kHead, Gbk("新")));
  EXPECT_EQ(ReadSetting(Setting::kHead, ""), Gbk("旧"));

  // The program folder points at a path that does not exist.
  OverrideProgramDirectory(dir_ / "missing");
  EXPECT_FALSE(WriteSetting(Setting::kHead, "1"));
  EXPECT_EQ(ReadSetting(Setting::kHead, "d"), "d");

  // The program folder points below a regular file, so no path under it can exist.
  OverrideProgramDirectory(IniPath() / "below-a-file");
  EXPECT_FALSE(WriteSetting(Setting::kHead, "1"));
  EXPECT_EQ(ReadSetting(Setting::kHead, "d"), "d");
}

// Two threads write disjoint keys at once, and every key must survive, so neither write may
// replace the file from a copy taken before the other's write.
TEST_F(SettingsStoreTest, ConcurrentWritersKeepEachOthersKeys) {
  constexpr int kKeysPerThread = 40;
  auto writer = [](char prefix) {
    for (int i = 0; i < kKeysPerThread; ++i) {
      (void)WriteSetting(std::string(1, prefix) + std::to_string(i), std::to_string(i));
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  for (const char prefix : {'a', 'b'}) {
    for (int i = 0; i < kKeysPerThread; ++i) {
      EXPECT_EQ(ReadSetting(std::string(1, prefix) + std::to_string(i), "lost"), std::to_string(i));
    }
  }
}

// The second start of the program writes sz.ini while the first one may be writing it too.
TEST_F(SettingsStoreTest, TwoProcessesKeepEachOthersKeys) {
  constexpr int kKeysPerProcess = 60;
  auto writer = [](char prefix) {
    return [prefix] {
      bool ok = true;
      for (int i = 0; i < kKeysPerProcess; ++i) {
        // ok is on the right, so every write still runs after one fails.
        ok = WriteSetting(std::string(1, prefix) + std::to_string(i), std::to_string(i)) && ok;
      }
      return ok;
    };
  };
  const pid_t a = testing::StartChild(writer('a'));
  const pid_t b = testing::StartChild(writer('b'));
  EXPECT_TRUE(testing::ChildSucceeded(a));
  EXPECT_TRUE(testing::ChildSucceeded(b));
  int lost = 0;
  for (const char prefix : {'a', 'b'}) {
    for (int i = 0; i < kKeysPerProcess; ++i) {
      if (ReadSetting(std::string(1, prefix) + std::to_string(i), "lost") != std::to_string(i)) {
        ++lost;
      }
    }
  }
  EXPECT_EQ(lost, 0);
}

// A writable sz.ini in a folder that takes no new file (a read-only program folder) is still
// written, so the accepted disclaimer is remembered.
TEST_F(SettingsStoreTest, WritesInPlaceWhereTheFolderTakesNoNewFile) {
  namespace fs = std::filesystem;
  const fs::path folder = dir_ / "read-only";
  fs::create_directory(folder);
  WriteFileBytes(folder / "sz.ini", Gbk("[设置]\r\n头=旧\r\n店名=小店\r\n"));
  ::chmod((folder / "sz.ini").c_str(), 0600);
  // Ownership goes to nobody; only root may chown, so the call is expected to give 0 as root and
  // -1 otherwise.
  for (const fs::path& path : {dir_.path(), folder, folder / "sz.ini"}) {
    ASSERT_EQ(::chown(path.c_str(), testing::kNobody, testing::kNobody), ::geteuid() == 0 ? 0 : -1);
  }
  ::chmod(folder.c_str(), 0500);
  OverrideProgramDirectory(folder);

  // Each write runs in a child process, and each must report success.
  EXPECT_TRUE(testing::RunInChild([] { return WriteSetting(Setting::kDisclaimer, "0"); }, true));
  EXPECT_TRUE(testing::RunInChild([] { return WriteSetting(Setting::kHead, Gbk("新")); }, true));
  ::chmod(folder.c_str(), 0700);
  // The new key goes at the end of the section, and no temporary file is left in the folder.
  EXPECT_EQ(ReadFileBytes(folder / "sz.ini"),
            Gbk("[设置]\r\n头=新\r\n店名=小店\r\n是否已经同意免责协议=0\r\n"));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder), fs::directory_iterator()),
            std::vector<fs::path>{folder / "sz.ini"});
}

// sz.ini kept elsewhere behind a symbolic link stays a link; the file it names is updated.
TEST_F(SettingsStoreTest, WritesThroughASymbolicLink) {
  namespace fs = std::filesystem;
  fs::create_directory(dir_ / "shared");
  WriteFileBytes(dir_ / "shared" / "real.ini", Gbk("[设置]\r\n店名=小店\r\n"));
  // The link target is relative, so it resolves from sz.ini's own folder.
  fs::create_symlink("shared/real.ini", IniPath());

  ASSERT_TRUE(WriteSetting(Setting::kHead, "1"));
  // sz.ini is still a link after the write, and the file it names holds the new key.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(IniPath())));
  EXPECT_EQ(ReadFileBytes(dir_ / "shared" / "real.ini"), Gbk("[设置]\r\n店名=小店\r\n头=1\r\n"));
  EXPECT_EQ(ReadSetting(Setting::kHead, "d"), "1");
}

TEST_F(SettingsStoreTest, InstallationDefaultsOverridesAndMaskedSecrets) {
  const InstallationSettings defaults = LoadInstallationSettings();
  EXPECT_EQ(defaults.web_host, "wx.qq.com");
  EXPECT_EQ(defaults.web_host2, "wx2.qq.com");
  EXPECT_EQ(defaults.login_host, "login.wx.qq.com");
  EXPECT_EQ(defaults.qr_host, "login.weixin.qq.com");
  EXPECT_EQ(defaults.push_host, "webpush.wx.qq.com");
  EXPECT_EQ(defaults.push_host2, "webpush.wx2.qq.com");
  EXPECT_EQ(defaults.app_id, "wx782c26e4c19acffb");
  EXPECT_EQ(defaults.speech_token_host, "aip.baidubce.com");
  EXPECT_EQ(defaults.speech_host, "tsn.baidu.com");
  EXPECT_EQ(defaults.probe_url, "http://www.baidu.com/");
  // Secrets and the version host have no default.
  EXPECT_EQ(defaults.speech_client_secret, "");
  EXPECT_EQ(defaults.mail_password, "");
  EXPECT_EQ(defaults.version_host, "");

  // Keys are read from the installation section only and compared without case; the WebHost in the
  // settings section is ignored.
  WriteIni(
      "[设置]\nWebHost=wrong.section\n"
      "[安装]\n"
      "WebHost=127.0.0.1:8443\n"
      "pushhost2 = 127.0.0.1:9443\n"
      "LoginHost=\n"
      "SpeechClientId=id-1\n"
      "SpeechClientSecret=top-secret-1\n"
      "MailPassword=hunter-22\n"
      "CaFile=/tmp/ca.pem\n");
  const InstallationSettings settings = LoadInstallationSettings();
  EXPECT_EQ(settings.web_host, "127.0.0.1:8443");
  EXPECT_EQ(settings.push_host2, "127.0.0.1:9443");
  EXPECT_EQ(settings.login_host, "login.wx.qq.com");  // blank falls back
  EXPECT_EQ(settings.speech_client_id, "id-1");
  EXPECT_EQ(settings.speech_client_secret, "top-secret-1");
  EXPECT_EQ(settings.mail_password, "hunter-22");
  EXPECT_EQ(settings.ca_file, "/tmp/ca.pem");

  // Describe prints one key=value line per setting but shows secrets only as (set) or (none).
  const std::string shown = Describe(settings);
  EXPECT_EQ(shown.find("top-secret-1"), std::string::npos);
  EXPECT_EQ(shown.find("hunter-22"), std::string::npos);
  EXPECT_NE(shown.find("SpeechClientSecret=(set)\n"), std::string::npos);
  EXPECT_NE(shown.find("MailPassword=(set)\n"), std::string::npos);
  EXPECT_NE(shown.find("SpeechClientId=id-1\n"), std::string::npos);
  EXPECT_NE(Describe(defaults).find("MailPassword=(none)\n"), std::string::npos);

  // The CA file named in GBK is found under its UTF-8 name.
  EXPECT_EQ(ExtraCaPath(defaults), std::filesystem::path());
  InstallationSettings chinese = settings;
  chinese.ca_file = Gbk("/证书/ca.pem");
  EXPECT_EQ(ExtraCaPath(chinese).string(), "/证书/ca.pem");
}

}  // namespace
}  // namespace lanling
