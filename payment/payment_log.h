// The payment log: the rows of the payment list, the running-total and counter labels, and the
// record file that mirrors the list. The list holds the shop's day: at start it is read back from
// the day's record file (with the match codes from the day file beside it), and the first
// payment of a new day starts it afresh. The list is the program's memory of which payments it
// has handled; an index beside it keeps the duplicate test fast over a long day.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "payment/notice_parser.h"
#include "payment/payment_day.h"
#include "support/settings/atomic_file.h"
#include "support/settings/file_system.h"
#include "ui/window_model.h"

namespace lanling {

// DataDirectory() / "微信收款记录.txt", the name in UTF-8 like every path.
[[nodiscard]] std::filesystem::path RecordFilePath();

// DataDirectory() / ".lanling.day": what the record file cannot hold of the day.
[[nodiscard]] std::filesystem::path DayFilePath();

// A note of the record file and the number of payment rows before it.
using RecordNotes = std::vector<std::pair<int, std::string>>;

// The record file's bytes for these list rows: columns 0, 1, 2, 4, 5, each followed by two
// blanks, CR LF after every row. The match code (column 3) is never written; a line break inside
// a cell is written as a blank. Each note stands as a line of its own before its row.
[[nodiscard]] std::string RecordFileText(const std::vector<std::vector<std::string>>& rows,
                                         const RecordNotes& notes = {});

// Unix seconds; tests pin the day with a clock of their own.
using SecondsClock = std::function<std::int64_t()>;

class PaymentLog final {
 public:
  explicit PaymentLog(WindowLayer& layer, FileSync sync = FileSync::kOn, SecondsClock clock = {});

  // Reads the day's payments back into the list, once: from the record file when it is today's
  // (an earlier day's file is kept under its day's name first). A file with lines that are not
  // understood is kept as a copy, and what was understood goes on. The first payment does this if
  // the start did not.
  void RestoreDay();
  // The 0-based index of the first listed payment with exactly this match code, or -1.
  [[nodiscard]] int FindPayment(std::string_view match_code);
  // Appends the payment's row, scrolls to it, shows the running total and the new count. When
  // the notice's running total says the day had payments the list lacks, shows that in the
  // status line, notes it for the record file, and answers it (each gap once).
  PaymentGap RecordPayment(const PaymentNotice& notice);
  // Brings the record file in line with the whole list. While the file is exactly as this log
  // last left it and one row has been added since, the row's line is appended and flushed;
  // otherwise (the first save of a run, rows added while the record switch was off, a file
  // changed by someone else, a failed append) the file is replaced in one step, so it holds
  // either the previous or the new list. A file left by an earlier run is first kept under a
  // name carrying its day. The day file follows. False when nothing could be written; the next
  // call tries again.
  bool SaveRecordFile();

 private:
  // What the record file looked like right after this log wrote it, and how many rows and notes
  // it held.
  struct RecordState {
    FileIdentity identity;
    int rows = 0;
    std::size_t notes = 0;
  };
  // What the day file holds: the codes of the first `rows` rows and these counts.
  struct DayFileState {
    int rows = 0;
    int seen = 0;
    std::int64_t told_fen = 0;
  };

  [[nodiscard]] std::string Today() const;
  // Restores at the first use, and starts a new list when the day has changed.
  void KeepDay();
  void StartNewDay(std::string today);
  void Restore(const std::filesystem::path& path);
  void ListRestored(const RecordReadBack& back, const std::optional<DayState>& state);
  PaymentGap CheckRunningTotal(const PaymentNotice& notice, int rows_before);
  void ShowCount();
  // Brings the index in line with the list should they ever differ (a reopened window).
  void SyncIndex();
  [[nodiscard]] std::vector<std::vector<std::string>> RowsFrom(int first) const;
  bool AppendRows(const std::filesystem::path& path, int rows);
  bool RewriteRecord(const std::filesystem::path& path, int rows);
  void SaveDayFile(int rows);
  void AdoptRecord(const std::filesystem::path& path, std::size_t size, int rows);

  WindowLayer& layer_;
  FileSync sync_;
  SecondsClock clock_;
  std::unordered_map<std::string, int> first_row_;
  int indexed_rows_ = 0;
  bool restored_ = false;
  // The shop's day the list holds ("20261215").
  std::string day_;
  // The day of a record file still in the way of this day's: kept before this day's is written.
  std::optional<std::string> earlier_day_;
  // The highest count a notice gave today, and the part of today's sum already told missing.
  int seen_ = 0;
  std::int64_t told_fen_ = 0;
  // The sum of the listed amounts, while each of them could be read.
  std::int64_t sum_fen_ = 0;
  bool sum_known_ = true;
  RecordNotes notes_;
  // Set while the record file mirrors the list's first `rows` rows.
  std::optional<RecordState> record_;
  // Set while the day file is this day's and as this log last left it.
  std::optional<DayFileState> day_file_;
};

}  // namespace lanling
