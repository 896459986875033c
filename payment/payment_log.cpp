#include "payment/payment_log.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "payment/time_helpers.h"
#include "support/settings/atomic_file.h"
#include "support/settings/program_paths.h"
#include "support/text/gbk.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;
using main_window::kPaymentCount;
using main_window::kPaymentList;
using main_window::kStatusLine;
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

// Every note due before row `row_from` onwards, then the rows and the notes before each; notes
// from `note_from` on.
void AppendRecordLines(std::string& text, const std::vector<std::vector<std::string>>& rows,
                       int row_from, const RecordNotes& notes, std::size_t note_from) {
  std::size_t note = note_from;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = row_from + static_cast<int>(i);
    for (; note < notes.size() && notes[note].first <= row; ++note) {
      text += NoteLine(notes[note].second);
    }
    AppendRecordLine(text, rows[i]);
  }
  for (; note < notes.size(); ++note) text += NoteLine(notes[note].second);
}

// Far more than a day of lines; a larger file is no record of ours to read back.
constexpr std::uintmax_t kMaxReadBack = 64 << 20;

std::optional<std::string> ReadWhole(const fs::path& path, std::uintmax_t limit) {
  std::error_code error;
  // Only a regular file is read: a FIFO planted under the name would hold the start-up.
  if (!fs::is_regular_file(fs::status(path, error)) || fs::file_size(path, error) > limit ||
      error) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > limit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

enum class KeepBy { kRename, kCopy };

// Keeps the record file at `path` under the name of its day ("微信收款记录-20261214.txt", then
// "-2", "-3" … when that is taken). False when it is still in the way. An empty file holds
// nothing worth keeping; anything but a regular file is left alone, and the write then fails on
// it.
bool KeepRecordOfDay(const fs::path& path, std::string_view day, KeepBy how) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return true;
  if (error) return false;
  if (!fs::is_regular_file(status) || fs::file_size(path, error) == 0) return true;
  const std::string base = std::string(kRecordStem) + "-" + std::string(day);
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const std::string suffix = attempt == 1 ? "" : "-" + std::to_string(attempt);
    const fs::path kept = path.parent_path() / PathFromUtf8(base + suffix + ".txt");
    if (fs::symlink_status(kept, error).type() != fs::file_type::not_found) continue;
    if (how == KeepBy::kCopy) return fs::copy_file(path, kept, error);
    fs::rename(path, kept, error);
    return !error;
  }
  return false;
}

}  // namespace

fs::path RecordFilePath() {
  return DataDirectory() / PathFromUtf8(std::string(kRecordStem) + ".txt");
}

fs::path DayFilePath() { return DataDirectory() / ".lanling.day"; }

std::string RecordFileText(const std::vector<std::vector<std::string>>& rows,
                           const RecordNotes& notes) {
  std::size_t size = 0;
  for (const auto& row : rows) {
    for (const auto& cell : row) size += cell.size() + 2;
    size += 2;
  }
  std::string text;
  text.reserve(size);
  AppendRecordLines(text, rows, 0, notes, 0);
  return text;
}

PaymentLog::PaymentLog(WindowLayer& layer, FileSync sync, SecondsClock clock)
    : layer_(layer), sync_(sync), clock_(clock ? std::move(clock) : SecondsClock(UnixSecondsNow)) {}

std::string PaymentLog::Today() const { return ShopDayAt(clock_()); }

void PaymentLog::RestoreDay() {
  if (restored_) return;
  restored_ = true;
  day_ = Today();
  const fs::path path = ResolveLinks(RecordFilePath());
  const DirectoryLock lock(path.parent_path(), DirectoryLock::Mode::kExclusive);
  Restore(path);
}

void PaymentLog::Restore(const fs::path& path) {
  std::optional<DayState> state = ReadDayFile(ReadWhole(DayFilePath(), kMaxReadBack).value_or(""));
  std::error_code error;
  const std::optional<FileIdentity> identity = IdentityOf(path);
  if (!fs::is_regular_file(fs::status(path, error)) || !identity || identity->size == 0) {
    if (state && state->day == day_) {
      seen_ = state->seen;
      told_fen_ = state->told_fen;
    }
    return;
  }
  const std::string file_day =
      state ? state->day : ShopDayAt(identity->modified_ns / 1'000'000'000);
  if (file_day != day_) {
    if (!KeepRecordOfDay(path, file_day, KeepBy::kRename)) earlier_day_ = file_day;
    return;
  }
  const std::optional<std::string> bytes = ReadWhole(path, kMaxReadBack);
  if (!bytes) {
    // Not a record this log can read: kept whole, and the day's file starts again.
    if (!KeepRecordOfDay(path, day_, KeepBy::kRename)) earlier_day_ = day_;
    return;
  }
  const RecordReadBack back = ReadRecordText(*bytes);
  // What was not understood stays in a copy; the next save writes what was.
  if (!back.whole && !KeepRecordOfDay(path, day_, KeepBy::kCopy)) earlier_day_ = day_;
  ListRestored(back, state);
  const int rows = layer_.RowCount(kPaymentList);
  if (back.whole && !earlier_day_ && RecordFileText(layer_.Rows(kPaymentList), notes_) == *bytes) {
    AdoptRecord(path, bytes->size(), rows);
  }
}

void PaymentLog::ListRestored(const RecordReadBack& back, const std::optional<DayState>& state) {
  const std::string& amount_prefix = Texts().amount_prefix;
  for (std::size_t i = 0; i < back.rows.size(); ++i) {
    std::vector<std::string> cells = back.rows[i];
    if (state) {
      const auto code = state->codes.find(back.numbers[i]);
      if (code != state->codes.end()) cells[main_window::kMatchCodeColumn] = code->second;
    }
    const std::string_view amount = cells[main_window::kAmountColumn];
    const std::optional<std::int64_t> fen = amount.starts_with(amount_prefix)
                                                ? AmountFen(amount.substr(amount_prefix.size()))
                                                : std::nullopt;
    if (fen) {
      sum_fen_ += *fen;
    } else {
      sum_known_ = false;
    }
    if (layer_.AppendRow(kPaymentList, std::move(cells)) < 0) return;
  }
  notes_ = back.notes;
  const int rows = layer_.RowCount(kPaymentList);
  seen_ = std::max(state ? state->seen : 0, rows);
  told_fen_ = state ? state->told_fen : 0;
  if (rows > 0) layer_.ScrollTo(kPaymentList, rows - 1);
  ShowCount();
}

void PaymentLog::KeepDay() {
  if (!restored_) {
    RestoreDay();
    return;
  }
  std::string today = Today();
  if (today != day_) StartNewDay(std::move(today));
}

void PaymentLog::StartNewDay(std::string today) {
  const fs::path path = ResolveLinks(RecordFilePath());
  {
    const DirectoryLock lock(path.parent_path(), DirectoryLock::Mode::kExclusive);
    if (!earlier_day_ && !KeepRecordOfDay(path, day_, KeepBy::kRename)) earlier_day_ = day_;
  }
  day_ = std::move(today);
  layer_.ClearRows(kPaymentList);
  first_row_.clear();
  indexed_rows_ = 0;
  seen_ = 0;
  told_fen_ = 0;
  sum_fen_ = 0;
  sum_known_ = true;
  notes_.clear();
  record_.reset();
  day_file_.reset();
  ShowCount();
}

void PaymentLog::ShowCount() {
  const LogTexts& texts = Texts();
  layer_.SetText(kPaymentCount, texts.count_prefix + std::to_string(layer_.RowCount(kPaymentList)) +
                                    texts.count_suffix);
}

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
  KeepDay();
  SyncIndex();
  const auto found = first_row_.find(std::string(match_code));
  return found == first_row_.end() ? -1 : found->second;
}

// The count tells how many payments the day had before this one; the total, how much. Whatever
// the list lacks of either is a gap, told once: the count through the highest one seen, the sum
// through the part already told (which shrinks when a late notice fills it).
PaymentGap PaymentLog::CheckRunningTotal(const PaymentNotice& notice, int rows_before) {
  PaymentGap gap;
  const RunningTotal total = ReadRunningTotal(notice.summary);
  if (total.count) {
    const int before = std::max(seen_, rows_before);
    if (*total.count > before + 1) gap.missed = *total.count - before - 1;
    seen_ = std::max(seen_, *total.count);
  }
  const std::optional<std::int64_t> amount = AmountFen(notice.amount);
  if (total.total_fen && amount && sum_known_) {
    const std::int64_t unexplained = *total.total_fen - sum_fen_ - *amount;
    if (unexplained > told_fen_) gap.fen = unexplained - told_fen_;
    told_fen_ = std::max<std::int64_t>(unexplained, 0);
  }
  if (amount) {
    sum_fen_ += *amount;
  } else {
    sum_known_ = false;
  }
  return gap;
}

PaymentGap PaymentLog::RecordPayment(const PaymentNotice& notice) {
  KeepDay();
  SyncIndex();
  const LogTexts& texts = Texts();
  const PaymentGap gap = CheckRunningTotal(notice, layer_.RowCount(kPaymentList));
  const int row = layer_.AppendRow(kPaymentList);
  if (row < 0) return {};
  if (gap.any()) notes_.emplace_back(row, GapText(gap));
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
  ShowCount();
  if (gap.any()) {
    // Where the program shows what needs the owner; signed in, the line is free.
    layer_.Show(kStatusLine);
    layer_.SetTextColor(kStatusLine, kRed);
    layer_.SetText(kStatusLine, GapText(gap));
  }
  return gap;
}

bool PaymentLog::SaveRecordFile() {
  KeepDay();
  // A symbolic link stays and is written through; the earlier day's file is the one it names.
  const fs::path path = ResolveLinks(RecordFilePath());
  const DirectoryLock lock(path.parent_path(), DirectoryLock::Mode::kExclusive);
  const int rows = layer_.RowCount(kPaymentList);
  bool saved = record_ && record_->rows < rows && AppendRows(path, rows);
  if (!saved) {
    record_.reset();
    saved = RewriteRecord(path, rows);
  }
  if (saved) SaveDayFile(rows);
  return saved;
}

std::vector<std::vector<std::string>> PaymentLog::RowsFrom(int first) const {
  std::vector<std::vector<std::string>> rows;
  const int count = layer_.RowCount(kPaymentList);
  for (int r = first; r < count; ++r) {
    auto& row = rows.emplace_back();
    for (int column = 0; column <= main_window::kAmountColumn; ++column) {
      row.push_back(layer_.Cell(kPaymentList, r, column));
    }
  }
  return rows;
}

bool PaymentLog::AppendRows(const fs::path& path, int rows) {
  const UniqueFd file = OpenForAppend(path);
  if (!file.valid() || IdentityOf(file.get()) != record_->identity) return false;
  std::string lines;
  AppendRecordLines(lines, RowsFrom(record_->rows), record_->rows, notes_, record_->notes);
  std::optional<FileIdentity> grown;
  if (!WriteAll(file.get(), lines) || (sync_ == FileSync::kOn && !FlushFileData(file.get())) ||
      !(grown = IdentityOf(file.get()))) {
    // Takes back a partial line; the whole rewrite that follows replaces the file anyway.
    static_cast<void>(TruncateFile(file.get(), record_->identity.size));
    return false;
  }
  record_->identity = *grown;
  record_->rows = rows;
  record_->notes = notes_.size();
  return true;
}

bool PaymentLog::RewriteRecord(const fs::path& path, int rows) {
  if (earlier_day_) {
    if (!KeepRecordOfDay(path, *earlier_day_, KeepBy::kRename)) return false;
    earlier_day_.reset();
  }
  const std::string text = RecordFileText(layer_.Rows(kPaymentList), notes_);
  if (!ReplaceFileAtomically(path, text, 0644, sync_)) {
    return false;
  }
  AdoptRecord(path, text.size(), rows);
  return true;
}

void PaymentLog::AdoptRecord(const fs::path& path, std::size_t size, int rows) {
  const std::optional<FileIdentity> identity = IdentityOf(path);
  if (identity && identity->size == static_cast<std::int64_t>(size)) {
    record_ = RecordState{*identity, rows, notes_.size()};
  }
}

// The codes of new rows and changed counts are appended; the first save of a day (or of a run)
// writes the file whole. A day file that cannot be written costs only the codes and counts of a
// restart, so it fails quietly.
void PaymentLog::SaveDayFile(int rows) {
  const fs::path path = DayFilePath();
  std::string lines;
  int first = 0;
  if (day_file_ && day_file_->rows <= rows) {
    first = day_file_->rows;
  } else {
    day_file_.reset();
    lines = DayFileHeader(day_);
  }
  for (int r = first; r < rows; ++r) {
    lines += DayFileCodeLine(r + 1, layer_.Cell(kPaymentList, r, main_window::kMatchCodeColumn));
  }
  if (!day_file_ || day_file_->seen != seen_ || day_file_->told_fen != told_fen_) {
    lines += DayFileCountLines(seen_, told_fen_);
  }
  bool written = false;
  if (day_file_) {
    const UniqueFd file = OpenForAppend(path);
    written = file.valid() && WriteAll(file.get(), lines) &&
              (sync_ == FileSync::kOff || FlushFileData(file.get()));
  } else {
    written = ReplaceFileAtomically(path, lines, 0600, sync_);
  }
  if (written) {
    day_file_ = DayFileState{rows, seen_, told_fen_};
  } else {
    day_file_.reset();
  }
}

}  // namespace lanling
