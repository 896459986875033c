// The payment log: the rows of the payment list, the running-total and counter labels, and the
// record file that mirrors the list. The list is the program's only memory of which payments it
// has handled; an index beside it keeps the duplicate test fast over a long day.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "payment/notice_parser.h"
#include "support/settings/atomic_file.h"
#include "ui/window_model.h"

namespace lanling {

// ProgramDirectory() / "微信收款记录.txt", the name in UTF-8 like every path.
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
  // Rewrites the record file from the whole list. The file is replaced in one step, so it holds
  // either the previous or the new list; a file left by an earlier run is first kept under a
  // name carrying its date. False when nothing could be written; the next call tries again.
  bool SaveRecordFile();

 private:
  // Brings the index in line with the list should they ever differ (a reopened window).
  void SyncIndex();

  WindowLayer& layer_;
  FileSync sync_;
  std::unordered_map<std::string, int> first_row_;
  int indexed_rows_ = 0;
  // Set once this process has written the record file; until then a file found there holds
  // the payments of an earlier run.
  bool wrote_record_ = false;
};

}  // namespace lanling
