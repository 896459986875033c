// The payment log: the rows of the payment list, the running-total and counter labels, and the
// record file that mirrors the list. The list is the program's only memory of which payments it
// has handled; an index beside it keeps the duplicate test fast over a long day.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "payment/notice_parser.h"
#include "support/settings/atomic_file.h"
#include "support/settings/file_system.h"
#include "ui/window_model.h"

namespace lanling {

// DataDirectory() / "微信收款记录.txt", the name in UTF-8 like every path.
[[nodiscard]] std::filesystem::path RecordFilePath();

// The record file's bytes for these list rows: columns 0, 1, 2, 4, 5, each followed by two
// blanks, CR LF after every row. The match code (column 3) is never written; a line break inside
// a cell is written as a blank.
[[nodiscard]] std::string RecordFileText(const std::vector<std::vector<std::string>>& rows);

class PaymentLog final {
 public:
  explicit PaymentLog(WindowLayer& layer, FileSync sync = FileSync::kOn);

  // The 0-based index of the first listed payment with exactly this match code, or -1.
  [[nodiscard]] int FindPayment(std::string_view match_code);
  // Appends the payment's row, scrolls to it, shows the running total and the new count.
  void RecordPayment(const PaymentNotice& notice);
  // Brings the record file in line with the whole list. While the file is exactly as this log
  // last left it and one row has been added since, the row's line is appended and flushed;
  // otherwise (the first save of a run, rows added while the record switch was off, a file
  // changed by someone else, a failed append) the file is replaced in one step, so it holds
  // either the previous or the new list. A file left by an earlier run is first kept under a
  // name carrying its date. False when nothing could be written; the next call tries again.
  bool SaveRecordFile();

 private:
  // What the record file looked like right after this log wrote it, and how many rows it held.
  struct RecordState {
    FileIdentity identity;
    int rows = 0;
  };

  // Brings the index in line with the list should they ever differ (a reopened window).
  void SyncIndex();
  bool AppendLastRow(const std::filesystem::path& path, int rows);
  bool RewriteRecord(const std::filesystem::path& path, int rows);

  WindowLayer& layer_;
  FileSync sync_;
  std::unordered_map<std::string, int> first_row_;
  int indexed_rows_ = 0;
  // Set once this process has written the record file; until then a file found there holds
  // the payments of an earlier run.
  bool wrote_record_ = false;
  // Set while the record file mirrors the list's first `rows` rows.
  std::optional<RecordState> record_;
};

}  // namespace lanling
