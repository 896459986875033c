#include "payment/payment_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/settings/program_paths.h"
#include "support/text/gbk.h"
#include "tests/payment/scoped_zone.h"
#include "tests/testing/temp_dir.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;
using main_window::kPaymentList;
using testing::ReadFileBytes;
using testing::WriteFileBytes;
using Rows = std::vector<std::vector<std::string>>;

PaymentNotice Notice(std::string amount, std::string code, std::string remark = "",
                     std::string summary = "") {
  return PaymentNotice{.amount = std::move(amount),
                       .paid_at = "2018-6-12 10:40:30",
                       .remark = std::move(remark),
                       .summary = std::move(summary),
                       .match_code = std::move(code)};
}

std::vector<fs::path> Files(const fs::path& directory) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path());
  std::sort(names.begin(), names.end());
  return names;
}

class PaymentLogTest : public ::testing::Test {
 protected:
  PaymentLogTest() {
    OverrideProgramDirectory(dir_.path());
    layer_.Open(kMainWindow, OpenMode::kModeless);
  }
  ~PaymentLogTest() override { OverrideProgramDirectory({}); }

  testing::TempDir dir_;
  WindowLayer layer_{ProgramWindows()};
  PaymentLog log_{layer_};
};

TEST_F(PaymentLogTest, RecordPaymentFillsTheRowAndTheLabels) {
  log_.RecordPayment(Notice("12.50", "1528771230", "ab"_gbk, "今日第1笔"_gbk));
  log_.RecordPayment(Notice("0.05", "1528771290", "", ""));

  EXPECT_EQ(
      layer_.Rows(kPaymentList),
      (Rows{{"#1", "2018-6-12 10:40:30", "ab"_gbk, "1528771230", "√ 收款成功"_gbk, "￥：12.50"_gbk},
            {"#2", "2018-6-12 10:40:30", "", "1528771290", "√ 收款成功"_gbk, "￥：0.05"_gbk}}));
  EXPECT_EQ(layer_.ScrolledRow(kPaymentList), 1);
  EXPECT_EQ(layer_.Text(main_window::kPaymentCount), "共计收款订单：2 笔 "_gbk);
  // The second notice had no running total: the label empties, still in teal.
  EXPECT_TRUE(layer_.IsVisible(main_window::kSummary));
  EXPECT_EQ(layer_.TextColor(main_window::kSummary), kTeal);
  EXPECT_EQ(layer_.Text(main_window::kSummary), "");
}

TEST_F(PaymentLogTest, FindPaymentComparesWholeCodesAndAnswersTheFirstRow) {
  EXPECT_EQ(log_.FindPayment(""), -1);
  for (const char* code : {"1528771230", "1528771290", "", "1528771290"}) {
    log_.RecordPayment(Notice("1", code));
  }
  const struct {
    const char* code;
    int row;
  } cases[] = {{"1528771290", 1}, {"1528771230", 0},   {"", 2},
               {"152877123", -1}, {"15287712300", -1}, {"x", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(log_.FindPayment(c.code), c.row);
  }
}

TEST_F(PaymentLogTest, FindPaymentFollowsTheListWhenTheWindowStartsOver) {
  log_.RecordPayment(Notice("1", "a"));
  layer_.Close(kMainWindow);
  layer_.Open(kMainWindow, OpenMode::kModeless);
  EXPECT_EQ(log_.FindPayment("a"), -1);
  log_.RecordPayment(Notice("2", "b"));
  EXPECT_EQ(layer_.Cell(kPaymentList, 0, main_window::kOrderColumn), "#1");
  EXPECT_EQ(log_.FindPayment("b"), 0);
}

TEST_F(PaymentLogTest, RecordFileMirrorsTheListInGbkWithoutTheMatchCode) {
  log_.RecordPayment(Notice("12.50", "1528771230"));
  ASSERT_TRUE(log_.SaveRecordFile());
  const fs::path path = dir_ / "微信收款记录.txt";
  EXPECT_EQ(RecordFilePath(), path);
  EXPECT_EQ(ReadFileBytes(path), "#1  2018-6-12 10:40:30    √ 收款成功  ￥：12.50  \r\n"_gbk);

  log_.RecordPayment(Notice("3", "2", "小王"_gbk));
  log_.RecordPayment(Notice("0.01", "3"));
  ASSERT_TRUE(log_.SaveRecordFile());
  EXPECT_EQ(ReadFileBytes(path),
            "#1  2018-6-12 10:40:30    √ 收款成功  ￥：12.50  \r\n"
            "#2  2018-6-12 10:40:30  小王  √ 收款成功  ￥：3  \r\n"
            "#3  2018-6-12 10:40:30    √ 收款成功  ￥：0.01  \r\n"_gbk);
  // Nothing else is left in the directory: no temporary file, no kept copy of our own file.
  EXPECT_EQ(Files(dir_.path()), std::vector<fs::path>{path});
  EXPECT_EQ(RecordFileText({}), "");
}

// The names reach the file system as UTF-8 (what a file manager shows), the bytes stay GBK.
TEST_F(PaymentLogTest, FileNamesAreUtf8) {
  const std::string utf8_name =
      "\xE5\xBE\xAE\xE4\xBF\xA1\xE6\x94\xB6\xE6\xAC\xBE\xE8\xAE\xB0"
      "\xE5\xBD\x95.txt";
  EXPECT_EQ(RecordFilePath().filename().string(), utf8_name);
  log_.RecordPayment(Notice("1", "a"));
  ASSERT_TRUE(log_.SaveRecordFile());
  EXPECT_EQ(Files(dir_.path()), std::vector<fs::path>{dir_ / utf8_name});
}

// A payer's message is the payer's text: a line break in it must not forge a second record line.
TEST_F(PaymentLogTest, LineBreaksInAFieldBecomeBlanks) {
  log_.RecordPayment(
      Notice("0.01", "1", "x\r\n#2  2018-6-12 10:40:31  y  √ 收款成功  ￥：9999  \r\nz\n"_gbk));
  ASSERT_TRUE(log_.SaveRecordFile());
  EXPECT_EQ(ReadFileBytes(dir_ / "微信收款记录.txt"),
            "#1  2018-6-12 10:40:30  x  #2  2018-6-12 10:40:31  y  √ 收款成功  ￥：9999    z   "
            "√ 收款成功  ￥：0.01  \r\n"_gbk);
}

// A record file kept elsewhere behind a symbolic link stays a link and gets the lines, and an
// earlier run's copy is kept beside the file it names.
TEST_F(PaymentLogTest, WritesThroughASymbolicLink) {
  const fs::path real_dir = dir_ / "records";
  fs::create_directory(real_dir);
  const fs::path link = dir_ / "微信收款记录.txt";
  fs::create_symlink(real_dir / "today.txt", link);
  WriteFileBytes(real_dir / "today.txt", "earlier");

  log_.RecordPayment(Notice("1", "a"));
  ASSERT_TRUE(log_.SaveRecordFile());
  log_.RecordPayment(Notice("2", "b"));
  ASSERT_TRUE(log_.SaveRecordFile());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(ReadFileBytes(real_dir / "today.txt"), RecordFileText(layer_.Rows(kPaymentList)));
  const std::vector<fs::path> kept = Files(real_dir);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(ReadFileBytes(kept[1] == real_dir / "today.txt" ? kept[0] : kept[1]), "earlier");
}

TEST_F(PaymentLogTest, FirstSaveKeepsTheRecordOfAnEarlierRun) {
  testing::ScopedZone zone("UTC0");
  const fs::path path = dir_ / "微信收款记录.txt";
  const std::string earlier = "#1  2026-12-13 18:00:00    √ 收款成功  ￥：9  \r\n"_gbk;
  WriteFileBytes(path, earlier);
  // 2026-12-14 09:30:00 UTC.
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(1797240600))));
  // A copy kept by an earlier start within the same second is not overwritten either.
  const fs::path kept = dir_ / "微信收款记录-20261214-093000.txt";
  WriteFileBytes(kept, "older");

  log_.RecordPayment(Notice("1", "a"));
  ASSERT_TRUE(log_.SaveRecordFile());
  log_.RecordPayment(Notice("2", "b"));
  ASSERT_TRUE(log_.SaveRecordFile());

  const fs::path kept2 = dir_ / "微信收款记录-20261214-093000-2.txt";
  EXPECT_EQ(Files(dir_.path()), (std::vector<fs::path>{kept2, kept, path}));
  EXPECT_EQ(ReadFileBytes(kept), "older");
  EXPECT_EQ(ReadFileBytes(kept2), earlier);
  EXPECT_EQ(ReadFileBytes(path), RecordFileText(layer_.Rows(kPaymentList)));
}

TEST_F(PaymentLogTest, AnEmptyEarlierRecordIsSimplyReplaced) {
  const fs::path path = dir_ / "微信收款记录.txt";
  WriteFileBytes(path, "");
  log_.RecordPayment(Notice("1", "a"));
  ASSERT_TRUE(log_.SaveRecordFile());
  EXPECT_EQ(Files(dir_.path()), std::vector<fs::path>{path});
}

TEST_F(PaymentLogTest, UnwritableRecordIsSkippedAndTheNextSaveWritesEverything) {
  const fs::path path = dir_ / "微信收款记录.txt";
  struct Case {
    const char* what;
    std::function<void()> break_it;
  } cases[] = {
      {"directory under a regular file",
       [&] {
         WriteFileBytes(dir_ / "plain", "x");
         OverrideProgramDirectory(dir_ / "plain" / "sub");
       }},
      {"record path is a directory",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
       }},
  };
  int payments = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.break_it();
    ++payments;
    log_.RecordPayment(Notice(std::to_string(payments), std::to_string(payments)));
    EXPECT_FALSE(log_.SaveRecordFile());
    EXPECT_EQ(layer_.RowCount(kPaymentList), payments);

    OverrideProgramDirectory(dir_.path());
    fs::remove(path);
    ++payments;
    log_.RecordPayment(Notice(std::to_string(payments), std::to_string(payments)));
    ASSERT_TRUE(log_.SaveRecordFile());
    EXPECT_EQ(ReadFileBytes(path), RecordFileText(layer_.Rows(kPaymentList)));
  }
}

// A write that fails halfway (here: the file-size limit, as a full disk would) leaves the
// previous record whole and no stray temporary file, whether it appended one line or rewrote
// the file.
TEST_F(PaymentLogTest, FailingWriteLeavesThePreviousRecord) {
  const fs::path path = dir_ / "微信收款记录.txt";
  int code = 0;
  for (const int new_rows : {1, 40}) {
    SCOPED_TRACE(new_rows);
    log_.RecordPayment(Notice("12.50", std::to_string(++code)));
    ASSERT_TRUE(log_.SaveRecordFile());
    const std::string before = ReadFileBytes(path);

    for (int i = 0; i < new_rows; ++i) {
      log_.RecordPayment(Notice("1.00", std::to_string(++code), std::string(300, 'x')));
    }
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    limit.rlim_cur = before.size() + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool saved = log_.SaveRecordFile();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(Files(dir_.path()), std::vector<fs::path>{path});
    ASSERT_TRUE(log_.SaveRecordFile());
    EXPECT_EQ(ReadFileBytes(path), RecordFileText(layer_.Rows(kPaymentList)));
  }
}

ino_t Inode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// While the file is as this run left it, a payment adds its line to the same file; a rename
// would give the file a new inode.
TEST_F(PaymentLogTest, ThePaymentsOfARunAreAppendedToTheSameFile) {
  const fs::path path = dir_ / "微信收款记录.txt";
  log_.RecordPayment(Notice("1", "a"));
  ASSERT_TRUE(log_.SaveRecordFile());
  const ino_t inode = Inode(path);
  for (const char* code : {"b", "c", "d"}) {
    log_.RecordPayment(Notice("2", code, "x\n"));
    ASSERT_TRUE(log_.SaveRecordFile());
    EXPECT_EQ(Inode(path), inode);
  }
  EXPECT_EQ(ReadFileBytes(path), RecordFileText(layer_.Rows(kPaymentList)));
}

// Whenever the file may not hold exactly the earlier rows, the whole list is written again.
TEST_F(PaymentLogTest, AFileThatNoLongerMirrorsTheListIsWrittenWhole) {
  const fs::path path = dir_ / "微信收款记录.txt";
  struct Case {
    const char* what;
    std::function<void()> change;
    int payments;
  } cases[] = {
      {"someone added a line", [&] { WriteFileBytes(path, ReadFileBytes(path) + "extra\r\n"); }, 1},
      {"someone shortened it", [&] { fs::resize_file(path, 3); }, 1},
      {"someone removed it", [&] { fs::remove(path); }, 1},
      {"someone changed a byte and its time",
       [&] {
         std::string bytes = ReadFileBytes(path);
         bytes[1] = '9';
         WriteFileBytes(path, bytes);
         fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
       },
       1},
      {"rows listed while the record switch was off", [] {}, 3},
  };
  int code = 0;
  log_.RecordPayment(Notice("1", std::to_string(++code)));
  ASSERT_TRUE(log_.SaveRecordFile());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    for (int i = 0; i < c.payments; ++i) log_.RecordPayment(Notice("1", std::to_string(++code)));
    ASSERT_TRUE(log_.SaveRecordFile());
    EXPECT_EQ(ReadFileBytes(path), RecordFileText(layer_.Rows(kPaymentList)));
  }
}

}  // namespace
}  // namespace lanling
