#include "payment/payment_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/settings/program_paths.h"
#include "support/text/gbk.h"
#include "tests/payment/scoped_zone.h"
#include "tests/testing/shop_clock.h"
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

// The files an owner sees: the day file beside them is the log's own.
std::vector<fs::path> Files(const fs::path& directory) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename() != ".lanling.day") names.push_back(entry.path());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ino_t Inode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class PaymentLogTest : public ::testing::Test {
 protected:
  PaymentLogTest() {
    OverrideProgramDirectory(dir_.path());
    layer_.Open(kMainWindow, OpenMode::kModeless);
  }
  ~PaymentLogTest() override { OverrideProgramDirectory({}); }

  testing::TempDir dir_;
  testing::ShopClock clock_;
  WindowLayer layer_{ProgramWindows()};
  PaymentLog log_{layer_, FileSync::kOn, clock_};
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

// The day is the shop's (China time, the clock of the rows), not the machine's zone: at 01:00 on
// the 15th in China the machine here still says the 14th.
TEST_F(PaymentLogTest, AnEarlierDaysRecordIsKeptUnderItsDay) {
  testing::ScopedZone zone("UTC0");
  const fs::path path = dir_ / "微信收款记录.txt";
  const std::string earlier = "#1  2026-12-14 18:00:00    √ 收款成功  ￥：9  \r\n"_gbk;
  WriteFileBytes(path, earlier);
  // Last written 2026-12-14 09:30:00 UTC (17:30 in China), with no day file beside it.
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(1797240600))));
  // A copy kept earlier under the same day is not overwritten.
  const fs::path kept = dir_ / "微信收款记录-20261214.txt";
  WriteFileBytes(kept, "older");
  clock_.Set(testing::kShopNoon - 11 * 3600);  // 2026-12-14 17:00 UTC

  log_.RecordPayment(Notice("1", "a"));
  ASSERT_TRUE(log_.SaveRecordFile());
  log_.RecordPayment(Notice("2", "b"));
  ASSERT_TRUE(log_.SaveRecordFile());

  const fs::path kept2 = dir_ / "微信收款记录-20261214-2.txt";
  EXPECT_EQ(Files(dir_.path()), (std::vector<fs::path>{kept2, kept, path}));
  EXPECT_EQ(ReadFileBytes(kept), "older");
  EXPECT_EQ(ReadFileBytes(kept2), earlier);
  EXPECT_EQ(ReadFileBytes(path), RecordFileText(layer_.Rows(kPaymentList)));
  EXPECT_EQ(layer_.Cell(kPaymentList, 0, main_window::kOrderColumn), "#1");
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

// A later run of the program over the same folder and day.
struct LaterRun {
  explicit LaterRun(testing::ShopClock clock) : log(layer, FileSync::kOn, std::move(clock)) {
    layer.Open(kMainWindow, OpenMode::kModeless);
    log.RestoreDay();
  }
  WindowLayer layer{ProgramWindows()};
  PaymentLog log;
};

// The list, its numbering and count, the known match codes and the highest count a notice gave
// all go on after a restart, and the record file goes on being the day's file.
TEST_F(PaymentLogTest, TheDayGoesOnAfterARestart) {
  const fs::path path = dir_ / "微信收款记录.txt";
  log_.RecordPayment(Notice("12.50", "a", "", "今日第1笔收款，共计￥12.50"_gbk));
  ASSERT_TRUE(log_.SaveRecordFile());
  // The notice tells of three payments the list never saw.
  EXPECT_TRUE(log_.RecordPayment(Notice("3", "b", "小王  两杯"_gbk, "今日第5笔收款"_gbk)).any());
  ASSERT_TRUE(log_.SaveRecordFile());
  log_.RecordPayment(Notice("0.01", ""));
  ASSERT_TRUE(log_.SaveRecordFile());
  const std::string day_text = ReadFileBytes(path);
  const ino_t inode = Inode(path);

  LaterRun second(clock_);
  EXPECT_EQ(second.layer.Rows(kPaymentList), layer_.Rows(kPaymentList));
  EXPECT_EQ(second.layer.Text(main_window::kPaymentCount), "共计收款订单：3 笔 "_gbk);
  EXPECT_EQ(second.log.FindPayment("b"), 1);
  EXPECT_EQ(second.log.FindPayment(""), 2);
  EXPECT_EQ(second.log.FindPayment("c"), -1);
  // The sixth payment of the day follows the fifth: no gap, although only three are listed.
  EXPECT_FALSE(second.log.RecordPayment(Notice("2", "c", "", "今日第6笔收款"_gbk)).any());
  ASSERT_TRUE(second.log.SaveRecordFile());
  EXPECT_EQ(second.layer.Cell(kPaymentList, 3, main_window::kOrderColumn), "#4");
  EXPECT_EQ(ReadFileBytes(path),
            day_text + RecordFileText({second.layer.Rows(kPaymentList).back()}));
  EXPECT_EQ(Inode(path), inode);

  // What the second run added is known to a third.
  LaterRun third(clock_);
  EXPECT_EQ(third.log.FindPayment("c"), 3);
  EXPECT_EQ(third.layer.Rows(kPaymentList), second.layer.Rows(kPaymentList));
  EXPECT_EQ(Files(dir_.path()), std::vector<fs::path>{path});
}

// At the shop's midnight, whether the program runs through it or starts the next morning:
// yesterday's file is kept under its day and today's list starts empty.
TEST_F(PaymentLogTest, ANewDayKeepsYesterdaysFileAndStartsAnEmptyList) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restart the next day" : "running through midnight");
    testing::TempDir dir;
    OverrideProgramDirectory(dir.path());
    testing::ShopClock clock;
    LaterRun run(clock);
    run.log.RecordPayment(Notice("1", "a", "", "今日第1笔"_gbk));
    run.log.RecordPayment(Notice("2", "b", "", "今日第2笔"_gbk));
    ASSERT_TRUE(run.log.SaveRecordFile());
    const std::string yesterday = ReadFileBytes(dir / "微信收款记录.txt");

    clock.Set(testing::kShopNoon + testing::kDaySeconds / 2);  // 00:00 on the 16th in China
    std::unique_ptr<LaterRun> next;
    if (restart) next = std::make_unique<LaterRun>(clock);
    LaterRun& today = restart ? *next : run;
    // Yesterday's codes and count are yesterday's: "b" is new today, and #1 is no gap.
    EXPECT_EQ(today.log.FindPayment("b"), -1);
    EXPECT_FALSE(today.log.RecordPayment(Notice("3", "b", "", "今日第1笔"_gbk)).any());
    ASSERT_TRUE(today.log.SaveRecordFile());

    EXPECT_EQ(today.layer.Rows(kPaymentList),
              (Rows{{"#1", "2018-6-12 10:40:30", "", "b", "√ 收款成功"_gbk, "￥：3"_gbk}}));
    EXPECT_EQ(today.layer.Text(main_window::kPaymentCount), "共计收款订单：1 笔 "_gbk);
    EXPECT_EQ(Files(dir.path()),
              (std::vector<fs::path>{dir / "微信收款记录-20261215.txt", dir / "微信收款记录.txt"}));
    EXPECT_EQ(ReadFileBytes(dir / "微信收款记录-20261215.txt"), yesterday);
    EXPECT_EQ(ReadFileBytes(dir / "微信收款记录.txt"),
              RecordFileText(today.layer.Rows(kPaymentList)));
  }
}

// A record file edited by hand or cut short is read as far as it goes; nothing of it is lost
// (what was not understood stays in a copy under the day's name) and the day goes on.
TEST_F(PaymentLogTest, ADamagedRecordIsReadAsFarAsItGoesAndKept) {
  const std::string line1 = "#1  2026-12-15 10:00:00  ab  √ 收款成功  ￥：12.50  \r\n"_gbk;
  const std::string line2 = "#2  2026-12-15 10:05:00    √ 收款成功  ￥：3  \r\n"_gbk;
  const std::string codes = "lanling-day 20261215\ncode 1 61\ncode 2 62\nseen 2\ntold 0\n";
  const struct Case {
    const char* what;
    std::string record;
    std::string day_file;
    int rows;
    bool copy_kept;
  } cases[] = {
      {"cut in the middle of a line", line1 + line2 + "#3  2026-12-15 1", codes, 2, true},
      {"a line typed by hand", line1 + "kept the change\r\n" + line2, codes, 2, true},
      {"LF line ends", "#1  2026-12-15 10:00:00  ab  √ 收款成功  ￥：12.50  \n"_gbk, codes, 0,
       true},
      {"binary junk", std::string("\0\xff\r\n\x80", 5), codes, 0, true},
      {"day file damaged", line1 + line2, "lanling-day 2026\ncode 1 6", 2, false},
      {"day file of another program", line1 + line2, "[设置]\r\n"_gbk, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    OverrideProgramDirectory(dir.path());
    const fs::path path = dir / "微信收款记录.txt";
    WriteFileBytes(path, c.record);
    WriteFileBytes(dir / ".lanling.day", c.day_file);
    // Written this morning, as far as the file's time tells.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
                                  std::chrono::seconds(testing::kShopNoon - 3600))));

    LaterRun run(clock_);
    ASSERT_EQ(run.layer.RowCount(kPaymentList), c.rows);
    if (c.rows == 2) {
      EXPECT_EQ(run.layer.Cell(kPaymentList, 0, main_window::kRemarkColumn), "ab");
      EXPECT_EQ(run.layer.Cell(kPaymentList, 1, main_window::kAmountColumn), "￥：3"_gbk);
      EXPECT_EQ(run.log.FindPayment("b"), c.day_file == codes ? 1 : -1);
    }
    run.log.RecordPayment(Notice("5", "e"));
    ASSERT_TRUE(run.log.SaveRecordFile());
    EXPECT_EQ(run.layer.Cell(kPaymentList, c.rows, main_window::kOrderColumn),
              "#" + std::to_string(c.rows + 1));
    EXPECT_EQ(ReadFileBytes(path), RecordFileText(run.layer.Rows(kPaymentList)));
    const fs::path copy = dir / "微信收款记录-20261215.txt";
    EXPECT_EQ(fs::exists(copy), c.copy_kept);
    if (c.copy_kept) {
      EXPECT_EQ(ReadFileBytes(copy), c.record);
    }
  }
}

// The running total is told against the list: a count past the last one + 1, or a sum beyond
// what the list adds up to, is a gap, shown in red, noted in the record file before the payment
// that told it, and told once.
TEST_F(PaymentLogTest, ARunningTotalThatJumpsIsToldOnce) {
  const struct Step {
    const char* amount;
    const char* summary;
    const char* told;  // nullptr: nothing
  } steps[] = {
      {"12.50", "今日第1笔收款，共计￥12.50", nullptr},
      {"10.00", "今日第4笔收款，共计￥50.00", "可能漏收 2 笔（￥27.50），请在手机上核对"},
      {"1.00", "今日第5笔收款，共计￥51.00", nullptr},  // the same gap is not told again
      {"2.00", "", nullptr},                            // no running total: nothing to tell
      {"3.00", "今日已收款9笔，共计￥60.00", "可能漏收 3 笔（￥4.00），请在手机上核对"},
      {"1.00", "今日第10笔收款，共计12.55元", nullptr},  // a smaller sum is no gap
      {"1.00", "今日第11笔", nullptr},
      {"5.00", "共计￥100.00", "可能漏收 ￥64.50，请在手机上核对"},
      {"1.00", "今日第16笔收款", "可能漏收 4 笔，请在手机上核对"},
  };
  std::string expected_file;
  int code = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.summary);
    const PaymentNotice notice = Notice(step.amount, std::to_string(++code), "", Gbk(step.summary));
    const PaymentGap gap = log_.RecordPayment(notice);
    ASSERT_EQ(gap.any(), step.told != nullptr);
    std::vector<std::vector<std::string>> row{layer_.Rows(kPaymentList).back()};
    if (step.told != nullptr) {
      EXPECT_EQ(GapText(gap), Gbk(step.told));
      EXPECT_EQ(layer_.Text(main_window::kStatusLine), Gbk(step.told));
      expected_file += "※  "_gbk + Gbk(step.told) + "  \r\n";
    }
    expected_file += RecordFileText(row);
    ASSERT_TRUE(log_.SaveRecordFile());
  }
  EXPECT_TRUE(layer_.IsVisible(main_window::kStatusLine));
  EXPECT_EQ(layer_.TextColor(main_window::kStatusLine), kRed);
  EXPECT_EQ(ReadFileBytes(dir_ / "微信收款记录.txt"), expected_file);

  // The notes are the record's: read back in place, they are neither listed nor lost.
  LaterRun later(clock_);
  EXPECT_EQ(later.layer.Rows(kPaymentList), layer_.Rows(kPaymentList));
  later.log.RecordPayment(Notice("1", "x"));
  ASSERT_TRUE(later.log.SaveRecordFile());
  EXPECT_EQ(ReadFileBytes(dir_ / "微信收款记录.txt"),
            expected_file + RecordFileText({later.layer.Rows(kPaymentList).back()}));
}

}  // namespace
}  // namespace lanling
