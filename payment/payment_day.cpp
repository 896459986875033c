/*
 * Reads and writes the texts of a payment day: amounts in fen, a notice's running-total sentence,
 * gap warnings, record-file lines and the day file's key and value lines. Labels are GBK byte
 * strings built once in DayTexts and matched byte for byte. ReadRecordText splits what NoteLine
 * and the record rows put out, and ReadDayFile reads the lines of the three DayFile functions,
 * where the last line for a key counts.
 */
#include "payment/payment_day.h"

#include <charconv>

#include "payment/money_words.h"
#include "support/text/gbk.h"
#include "support/text/text.h"

namespace lanling {
namespace {

struct DayTexts {
  std::string yuan_sign = "￥"_gbk;
  std::string yuan = "元"_gbk;
  std::string payments = "笔"_gbk;
  std::string total = "共计"_gbk;
  std::string status = "√ 收款成功"_gbk;
  std::string amount_prefix = "￥："_gbk;
  std::string note_marker = "※"_gbk;
};

const DayTexts& Texts() {
  static const DayTexts texts;
  return texts;
}

constexpr std::string_view kSeparator = "  ";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kDayFileTag = "lanling-day ";
// Far beyond a day at any counter, and within every sum of fen.
constexpr int kMaxCount = 1'000'000'000;
constexpr std::int64_t kMaxFen = 1'000'000'000'000'000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The whole of `text` as a number of at most nine digits.
std::optional<int> ReadCount(std::string_view text) {
  int value = 0;
  if (text.empty() || text.size() > 9) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The count in "第3笔" or "已收款2笔": the digits right before the first "笔" that has some.
std::optional<int> CountBefore(std::string_view summary, std::string_view marker) {
  // A marker with no digits right before it is passed over for the next one. The first run of
  // digits found is read, and a run too long for ReadCount gives nothing rather than a try at
  // later markers.
  for (std::size_t at = summary.find(marker); at != std::string_view::npos;
       at = summary.find(marker, at + marker.size())) {
    std::size_t begin = at;
    while (begin > 0 && IsDigit(summary[begin - 1])) --begin;
    if (begin < at) return ReadCount(summary.substr(begin, at - begin));
  }
  return std::nullopt;
}

// The amount after "共计", with or without the yen sign: digits, then a point and fen.
std::optional<std::int64_t> TotalAfter(std::string_view summary) {
  const DayTexts& t = Texts();
  std::size_t at = summary.find(t.total);
  if (at == std::string_view::npos) return std::nullopt;
  // For "共计￥36.00元" the sign is skipped and "36.00" is taken up to the first byte that is neither
  // digit nor point, giving 3600 fen.
  std::string_view rest = summary.substr(at + t.total.size());
  if (rest.starts_with(t.yuan_sign)) rest.remove_prefix(t.yuan_sign.size());
  std::size_t end = 0;
  while (end < rest.size() && (IsDigit(rest[end]) || rest[end] == '.')) ++end;
  return AmountFen(rest.substr(0, end));
}

}  // namespace

std::optional<std::int64_t> AmountFen(std::string_view amount) {
  const std::size_t point = amount.find('.');
  const std::string_view whole = amount.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : amount.substr(point + 1);
  // A whole part of 1 to 13 digits and a fraction of at most two digits keep the result within 15
  // digits, far inside int64. A point with nothing after it, as in "3.", is refused.
  if (whole.empty() || whole.size() > 13 || fraction.size() > 2 ||
      (point != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  std::int64_t fen = 0;
  for (const char c : whole) {
    if (!IsDigit(c)) return std::nullopt;
    fen = fen * 10 + (c - '0');
  }
  // Missing fraction digits count as zeros: "12.5" goes 12, 125, 1250 fen, and "25" gives 2500.
  for (std::size_t i = 0; i < 2; ++i) {
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (!IsDigit(c)) return std::nullopt;
    fen = fen * 10 + (c - '0');
  }
  return fen;
}

std::string FenText(std::int64_t fen) {
  const std::int64_t cents = fen % 100;
  // Cents below ten get a leading zero: 2505 gives "25" + ".0" + "5" = "25.05", and 2550 gives
  // "25.50".
  return std::to_string(fen / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents);
}

RunningTotal ReadRunningTotal(std::string_view summary) {
  RunningTotal total;
  total.count = CountBefore(summary, Texts().payments);
  // A count of zero or less, or one beyond kMaxCount, becomes missing, as does a sum beyond
  // kMaxFen, so the caller treats it as untold.
  if (total.count && (*total.count <= 0 || *total.count > kMaxCount)) total.count.reset();
  total.total_fen = TotalAfter(summary);
  if (total.total_fen && *total.total_fen > kMaxFen) total.total_fen.reset();
  return total;
}

std::string GapText(const PaymentGap& gap) {
  std::string text = "可能漏收"_gbk;
  if (gap.missed > 0) text += " " + std::to_string(gap.missed) + " " + Texts().payments;
  if (gap.fen > 0) {
    const std::string amount = Texts().yuan_sign + FenText(gap.fen);
    // With a count, the amount follows it in full-width brackets; otherwise it follows a blank.
    // For example, 2 missed and 2500 fen give "可能漏收 2 笔（￥25.00）…", while fen alone gives "可能漏收
    // ￥25.00…".
    text += gap.missed > 0 ? "（"_gbk + amount + "）"_gbk : " " + amount;
  }
  return text + "，请在手机上核对"_gbk;
}

std::string GapSpeech(const PaymentGap& gap) {
  std::string text = "可能漏收"_gbk;
  if (gap.missed > 0) text += std::to_string(gap.missed) + Texts().payments;
  if (gap.fen > 0) {
    // The speech has no blanks, and it passes FenText's digits through AmountToSpeech so the
    // amount is spoken in words.
    text += gap.missed > 0 ? "，共"_gbk : std::string();
    text += AmountToSpeech(FenText(gap.fen)) + Texts().yuan;
  }
  return text + "，请在手机上核对"_gbk;
}

std::string NoteLine(std::string_view text) {
  std::string line = Texts().note_marker;
  line += kSeparator;
  // Line breaks become blanks so the note stays one record line, and the closing blanks let
  // ReadRecordText accept it as whole.
  for (const char byte : text) line += byte == '\r' || byte == '\n' ? ' ' : byte;
  line += kSeparator;
  line += kLineEnd;
  return line;
}

RecordReadBack ReadRecordText(std::string_view bytes) {
  const DayTexts& t = Texts();
  const std::string status_tail = std::string(kSeparator) + t.status;
  const std::string amount_head = std::string(kSeparator) + t.amount_prefix;
  RecordReadBack back;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find(kLineEnd);
    if (end == std::string_view::npos) {
      back.whole = false;  // a line cut short
      break;
    }
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + kLineEnd.size());
    // Every cell, notes included, is written with two blanks after it, so a line without them was
    // not written whole.
    if (!line.ends_with(kSeparator)) {
      back.whole = false;
      continue;
    }
    line.remove_suffix(kSeparator.size());
    if (line.starts_with(t.note_marker) &&
        line.substr(t.note_marker.size()).starts_with(kSeparator)) {
      // The note keeps the number of payment rows read before it, which is the place it returns to
      // when the file is written again.
      back.notes.emplace_back(static_cast<int>(back.rows.size()),
                              std::string(line.substr(t.note_marker.size() + kSeparator.size())));
      continue;
    }
    // "#N  paid at  remark  √ 收款成功  ￥：amount": only the remark may hold anything.
    const std::size_t amount_at = line.rfind(amount_head);
    std::size_t digits = 1;
    while (digits < line.size() && IsDigit(line[digits])) ++digits;
    const std::optional<int> number =
        line.starts_with("#") ? ReadCount(line.substr(1, digits - 1)) : std::nullopt;
    if (!number || amount_at == std::string_view::npos ||
        !line.substr(0, amount_at).ends_with(status_tail) ||
        line.substr(digits, kSeparator.size()) != kSeparator) {
      back.whole = false;
      continue;
    }
    // The head runs from the blanks after the number up to the status tail. Its first double blank
    // ends the paid-at cell, and all the rest is the remark.
    const std::string_view head = line.substr(
        digits + kSeparator.size(), amount_at - status_tail.size() - digits - kSeparator.size());
    const std::size_t split = head.find(kSeparator);
    if (split == std::string_view::npos) {
      back.whole = false;
      continue;
    }
    // Rows are numbered again by position, and the number each row carried goes to numbers for the
    // day file's code lookup; the match-code cell stays empty.
    back.rows.push_back({"#" + std::to_string(back.rows.size() + 1),
                         std::string(head.substr(0, split)),
                         std::string(head.substr(split + kSeparator.size())), std::string(),
                         t.status, std::string(line.substr(amount_at + kSeparator.size()))});
    back.numbers.push_back(*number);
  }
  return back;
}

std::string DayFileHeader(std::string_view day) {
  return std::string(kDayFileTag) + std::string(day) + "\n";
}

std::string DayFileCodeLine(int number, std::string_view code) {
  return "code " + std::to_string(number) + " " + HexLower(code) + "\n";
}

std::string DayFileCountLines(int seen, std::int64_t told_fen) {
  return "seen " + std::to_string(seen) + "\ntold " + std::to_string(told_fen) + "\n";
}

std::optional<DayState> ReadDayFile(std::string_view bytes) {
  const std::size_t header_end = bytes.find('\n');
  if (!bytes.starts_with(kDayFileTag) || header_end == std::string_view::npos) return std::nullopt;
  DayState state;
  state.day = std::string(bytes.substr(kDayFileTag.size(), header_end - kDayFileTag.size()));
  if (state.day.size() != 8 || !ReadCount(state.day)) return std::nullopt;
  bytes.remove_prefix(header_end + 1);
  // A last line without its line break was cut while written: it counts for nothing.
  for (std::size_t end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = line.substr(blank + 1);
    if (key == "seen") {
      // A later line overwrites an earlier one for seen, told or a row's code, while a value that
      // does not parse leaves the earlier value in place.
      if (const auto seen = ReadCount(value)) state.seen = *seen;
    } else if (key == "told") {
      std::int64_t told = 0;
      const auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), told);
      if (error == std::errc() && last == value.data() + value.size() && told >= 0) {
        state.told_fen = told;
      }
    } else if (key == "code") {
      const std::size_t split = value.find(' ');
      const auto number = ReadCount(value.substr(0, split));
      const auto code =
          split == std::string_view::npos ? std::nullopt : FromHexLower(value.substr(split + 1));
      if (number && code) state.codes[*number] = *code;
    }
  }
  return state;
}

}  // namespace lanling
