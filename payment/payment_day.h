// What the payment log keeps of a day beyond the list: the running totals that notices carry,
// the gaps they reveal, the record file read back, and the small day file beside it that holds
// what the record file does not (match codes, the highest count seen).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanling {

// Amounts in fen (0.01 yuan), so that sums are exact.
[[nodiscard]] std::optional<std::int64_t> AmountFen(std::string_view amount);
// "25.00"
[[nodiscard]] std::string FenText(std::int64_t fen);

// A notice's running-total sentence read as numbers: this payment's number of the day
// ("今日第3笔…", "今日已收款2笔…") and the day's sum with it ("共计￥36.00", "共计12.55元"). Either
// may be missing.
struct RunningTotal {
  std::optional<int> count;
  std::optional<std::int64_t> total_fen;
};
[[nodiscard]] RunningTotal ReadRunningTotal(std::string_view summary);

// Payments a notice says the day had that the list lacks. 0 where the notice does not tell.
struct PaymentGap {
  int missed = 0;
  std::int64_t fen = 0;

  [[nodiscard]] bool any() const { return missed > 0 || fen > 0; }
};
// "可能漏收 2 笔（￥25.00），请在手机上核对", GBK: shown and written to the record file.
[[nodiscard]] std::string GapText(const PaymentGap& gap);
// The same sentence with the amount in words, for the voice.
[[nodiscard]] std::string GapSpeech(const PaymentGap& gap);

// A line of the record file that is a note, not a payment: its GBK text between the marker and
// the closing blanks.
[[nodiscard]] std::string NoteLine(std::string_view text);

// The record file read back: the payment rows (six cells, the match code empty), the number each
// row carried, the notes with the count of payment rows before each, and whether every line was
// understood (a hand-edited or cut file is not).
struct RecordReadBack {
  std::vector<std::vector<std::string>> rows;
  std::vector<int> numbers;
  std::vector<std::pair<int, std::string>> notes;
  bool whole = true;
};
[[nodiscard]] RecordReadBack ReadRecordText(std::string_view bytes);

// The day file: the day it belongs to, the highest count a notice gave, the part of the day's
// sum the owner has been told is missing, and each row's match code by row number. Lines are
// appended as the day goes on; for a key given twice the last line counts.
struct DayState {
  std::string day;
  int seen = 0;
  std::int64_t told_fen = 0;
  std::map<int, std::string> codes;
};
[[nodiscard]] std::string DayFileHeader(std::string_view day);
[[nodiscard]] std::string DayFileCodeLine(int number, std::string_view code);
[[nodiscard]] std::string DayFileCountLines(int seen, std::int64_t told_fen);
// Nothing for a file that is not a day file; lines not understood are passed over.
[[nodiscard]] std::optional<DayState> ReadDayFile(std::string_view bytes);

}  // namespace lanling
