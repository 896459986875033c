#include "payment/payment_log.h"

#include <chrono>
#include <ctime>
#include <system_error>
#include <utility>

#include "support/settings/atomic_file.h"
#include "support/settings/program_paths.h"
#include "support/text/gbk.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;
using main_window::kPaymentCount;
using main_window::kPaymentList;
using main_window::kSummary;

// Program texts of the log, converted once.
struct LogTexts {
  std::string status = Gbk("√ 收款成功");
  std::string amount_prefix = Gbk("￥：");
  std::string count_prefix = Gbk("共计收款订单：");
  std::string count_suffix = Gbk(" 笔 ");
};

const LogTexts& Texts() {
  static const LogTexts texts;
  return texts;
}

// File names reach the file system in its own encoding (UTF-8), never as GBK bytes, so a file
// manager shows them as they read.
constexpr std::string_view kRecordStem = "微信收款记录";

// A field is written as one line whatever it holds: a line break in a payer's message would
// otherwise forge a record line of its own.
void AppendField(std::string& text, std::string_view cell) {
  for (const char byte : cell) text += byte == '\r' || byte == '\n' ? ' ' : byte;
  text += "  ";
}

void AppendRecordLine(std::string& text, const std::vector<std::string>& row) {
  for (std::size_t column = 0; column < row.size(); ++column) {
    if (static_cast<int>(column) == main_window::kMatchCodeColumn) continue;
    AppendField(text, row[column]);
  }
  text += "\r\n";
}

// "-20261214-093000": the local date and time of the file's last change.
std::string ChangeStamp(const fs::path& path) {
  std::error_code error;
  const auto written = fs::last_write_time(path, error);
  if (error) return {};
  std::tm local{};
  if (!ToLocalTime(std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written)),
                   local)) {
    return {};
  }
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
  return stamp;
}

// Moves a record file of an earlier run out of the way under a name of its own. False when it
// is still in the way. An empty file holds nothing worth keeping; anything but a regular file
// is left alone, and the write then fails on it.
bool KeepEarlierRecord(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return true;
  if (error) return false;
  if (!fs::is_regular_file(status) || fs::file_size(path, error) == 0) return true;
  const std::string base = std::string(kRecordStem) + ChangeStamp(path);
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const std::string suffix = attempt == 1 ? "" : "-" + std::to_string(attempt);
    const fs::path kept = path.parent_path() / PathFromUtf8(base + suffix + ".txt");
    if (fs::symlink_status(kept, error).type() != fs::file_type::not_found) continue;
    fs::rename(path, kept, error);
    return !error;
  }
  return false;
}

}  // namespace

fs::path RecordFilePath() {
  return DataDirectory() / PathFromUtf8(std::string(kRecordStem) + ".txt");
}

std::string RecordFileText(const std::vector<std::vector<std::string>>& rows) {
  std::size_t size = 0;
  for (const auto& row : rows) {
    for (const auto& cell : row) size += cell.size() + 2;
    size += 2;
  }
  std::string text;
  text.reserve(size);
  for (const auto& row : rows) AppendRecordLine(text, row);
  return text;
}

PaymentLog::PaymentLog(WindowLayer& layer, FileSync sync) : layer_(layer), sync_(sync) {}

void PaymentLog::SyncIndex() {
  const int rows = layer_.RowCount(kPaymentList);
  if (rows == indexed_rows_) return;
  first_row_.clear();
  indexed_rows_ = 0;
  for (const auto& row : layer_.Rows(kPaymentList)) {
    const std::string code = row.size() > main_window::kMatchCodeColumn
                                 ? row[main_window::kMatchCodeColumn]
                                 : std::string();
    first_row_.try_emplace(code, indexed_rows_++);
  }
}

int PaymentLog::FindPayment(std::string_view match_code) {
  SyncIndex();
  const auto found = first_row_.find(std::string(match_code));
  return found == first_row_.end() ? -1 : found->second;
}

void PaymentLog::RecordPayment(const PaymentNotice& notice) {
  SyncIndex();
  const LogTexts& texts = Texts();
  const int row = layer_.AppendRow(kPaymentList);
  if (row < 0) return;
  layer_.SetCell(kPaymentList, row, main_window::kOrderColumn, "#" + std::to_string(row + 1));
  layer_.SetCell(kPaymentList, row, main_window::kPaidAtColumn, notice.paid_at);
  layer_.SetCell(kPaymentList, row, main_window::kRemarkColumn, notice.remark);
  layer_.SetCell(kPaymentList, row, main_window::kMatchCodeColumn, notice.match_code);
  layer_.SetCell(kPaymentList, row, main_window::kStatusColumn, texts.status);
  layer_.SetCell(kPaymentList, row, main_window::kAmountColumn,
                 texts.amount_prefix + notice.amount);
  first_row_.try_emplace(notice.match_code, row);
  indexed_rows_ = row + 1;
  layer_.ScrollTo(kPaymentList, row);

  layer_.Show(kSummary);
  layer_.SetTextColor(kSummary, kTeal);
  layer_.SetText(kSummary, notice.summary);
  layer_.SetText(kPaymentCount, texts.count_prefix + std::to_string(layer_.RowCount(kPaymentList)) +
                                    texts.count_suffix);
}

bool PaymentLog::SaveRecordFile() {
  // A symbolic link stays and is written through; the earlier run's file is the one it names.
  const fs::path path = ResolveLinks(RecordFilePath());
  const DirectoryLock lock(path.parent_path(), DirectoryLock::Mode::kExclusive);
  const int rows = layer_.RowCount(kPaymentList);
  if (record_ && record_->rows + 1 == rows && AppendLastRow(path, rows)) return true;
  record_.reset();
  return RewriteRecord(path, rows);
}

bool PaymentLog::AppendLastRow(const fs::path& path, int rows) {
  const UniqueFd file = OpenForAppend(path);
  if (!file.valid() || IdentityOf(file.get()) != record_->identity) return false;
  std::vector<std::string> row;
  for (int column = 0; column <= main_window::kAmountColumn; ++column) {
    row.push_back(layer_.Cell(kPaymentList, rows - 1, column));
  }
  std::string line;
  AppendRecordLine(line, row);
  std::optional<FileIdentity> grown;
  if (!WriteAll(file.get(), line) || (sync_ == FileSync::kOn && !FlushFileData(file.get())) ||
      !(grown = IdentityOf(file.get()))) {
    // Takes back a partial line; the whole rewrite that follows replaces the file anyway.
    static_cast<void>(TruncateFile(file.get(), record_->identity.size));
    return false;
  }
  record_->identity = *grown;
  record_->rows = rows;
  return true;
}

bool PaymentLog::RewriteRecord(const fs::path& path, int rows) {
  if (!wrote_record_ && !KeepEarlierRecord(path)) return false;
  const std::string text = RecordFileText(layer_.Rows(kPaymentList));
  if (!ReplaceFileAtomically(path, text, 0644, sync_)) {
    return false;
  }
  wrote_record_ = true;
  const std::optional<FileIdentity> identity = IdentityOf(path);
  if (identity && identity->size == static_cast<std::int64_t>(text.size())) {
    record_ = RecordState{*identity, rows};
  }
  return true;
}

}  // namespace lanling
