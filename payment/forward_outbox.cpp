#include "payment/forward_outbox.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/settings/file_system.h"
#include "support/settings/program_paths.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

// Mark letters that start each line.
constexpr char kQueued = 'Q';
constexpr char kAttempt = 'S';
constexpr char kNotTaken = 'F';
constexpr char kDelivered = 'D';
constexpr char kRefused = 'R';
constexpr char kUnsure = 'U';

constexpr std::size_t kQueuedFields = 9;

// Tabs and line breaks split the file, so a field never holds one; a GBK trail byte may be a
// backslash, which is escaped like any other.
std::string Escape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (const char c : field) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string QueuedLine(const OutboxEntry& entry) {
  const PaymentNotice& n = entry.notice;
  std::string line(1, kQueued);
  for (const std::string& field :
       {std::to_string(entry.seq), Escape(entry.channel), std::to_string(entry.received_at_ms),
        Escape(n.amount), Escape(n.paid_at), Escape(n.remark), Escape(n.summary),
        Escape(n.match_code)}) {
    line += '\t';
    line += field;
  }
  return line + '\n';
}

std::string MarkLine(char mark, std::uint64_t seq, std::string_view reason = {}) {
  std::string line = std::string(1, mark) + '\t' + std::to_string(seq);
  if (mark == kRefused || mark == kUnsure) line += '\t' + Escape(reason);
  return line + '\n';
}

std::optional<OutboxEntry> ParseQueued(const std::vector<std::string_view>& fields) {
  if (fields.size() != kQueuedFields) return std::nullopt;
  const auto seq = ParseNumber<std::uint64_t>(fields[1]);
  const auto received = ParseNumber<std::int64_t>(fields[3]);
  std::optional<std::string> text[6];
  const std::size_t text_fields[6] = {2, 4, 5, 6, 7, 8};
  for (std::size_t i = 0; i < 6; ++i) {
    text[i] = Unescape(fields[text_fields[i]]);
    if (!text[i]) return std::nullopt;
  }
  if (!seq || *seq == 0 || !received) return std::nullopt;
  OutboxEntry entry;
  entry.seq = *seq;
  entry.channel = *text[0];
  entry.received_at_ms = *received;
  entry.notice = {*text[1], *text[2], *text[3], *text[4], *text[5]};
  return entry;
}

// Replays the file's whole lines over `pending`; the highest sequence number seen.
std::uint64_t Replay(std::string_view bytes, std::map<std::uint64_t, OutboxEntry>& pending) {
  std::uint64_t highest = 0;
  std::size_t start = 0;
  for (std::size_t end = bytes.find('\n'); end != std::string_view::npos;
       start = end + 1, end = bytes.find('\n', start)) {
    const std::vector<std::string_view> fields = SplitTabs(bytes.substr(start, end - start));
    if (fields[0].size() != 1 || fields.size() < 2) continue;
    const char mark = fields[0][0];
    if (mark == kQueued) {
      if (auto entry = ParseQueued(fields)) {
        highest = std::max(highest, entry->seq);
        pending[entry->seq] = std::move(*entry);
      }
      continue;
    }
    const auto seq = ParseNumber<std::uint64_t>(fields[1]);
    if (!seq) continue;
    const auto it = pending.find(*seq);
    if (it == pending.end()) continue;
    if (mark == kAttempt) {
      it->second.attempt_open = true;
    } else if (mark == kNotTaken) {
      it->second.attempt_open = false;
    } else if (mark == kDelivered || mark == kRefused || mark == kUnsure) {
      pending.erase(it);
    }
  }
  return highest;
}

std::optional<std::string> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

fs::path OutboxFilePath() { return DataDirectory() / ".lanling.outbox"; }

bool ForwardOutbox::Open(const fs::path& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
  fd_ = UniqueFd();
  pending_.clear();
  if (!fs::exists(path)) {
    UniqueFd created = CreatePrivateFile(path);
    if (!created.valid() && !fs::exists(path)) return false;
  }
  const std::optional<std::string> bytes = ReadAll(path);
  if (!bytes) return false;
  next_seq_ = Replay(*bytes, pending_) + 1;
  // Sequence numbers of settled payments are not kept, so a rewritten file must never hand one
  // out again: a receiver that knows it would take a new payment for an old one.
  if (CompactTextLocked() != *bytes && !ReplaceFileAtomically(path_, CompactTextLocked(), 0600)) {
    // The file stays as it was; only a torn tail must go, or the next line would join it.
    fd_ = OpenForAppend(path);
    const std::size_t whole = bytes->rfind('\n') + 1;  // npos + 1 == 0: nothing whole
    if (!fd_.valid()) return false;
    if (whole != bytes->size() && !TruncateFile(fd_.get(), static_cast<std::int64_t>(whole))) {
      fd_ = UniqueFd();
      return false;
    }
    file_bytes_ = whole;
    return true;
  }
  file_bytes_ = CompactTextLocked().size();
  fd_ = OpenForAppend(path);
  return fd_.valid();
}

void ForwardOutbox::CompactIfLargeLocked() {
  if (!pending_.empty() || file_bytes_ < compact_bytes_) return;
  const std::string text = CompactTextLocked();
  // Windows replaces no file that is held open, so ours is let go first. A failed rewrite leaves
  // the file as it was, and the appends go on into it; one that cannot be reopened fails the
  // next append rather than writing into a file that has been replaced.
  fd_ = UniqueFd();
  const bool replaced = ReplaceFileAtomically(path_, text, 0600);
  fd_ = OpenForAppend(path_);
  if (replaced) file_bytes_ = text.size();
}

std::string ForwardOutbox::CompactTextLocked() const {
  std::string text;
  // The first line carries the next sequence number forward as a settled placeholder.
  if (next_seq_ > 1) {
    OutboxEntry marker;
    marker.seq = next_seq_ - 1;
    if (!pending_.contains(marker.seq)) {
      text += QueuedLine(marker) + MarkLine(kDelivered, marker.seq);
    }
  }
  for (const auto& [seq, entry] : pending_) {
    text += QueuedLine(entry);
    if (entry.attempt_open) text += MarkLine(kAttempt, seq);
  }
  return text;
}

bool ForwardOutbox::AppendLine(const std::string& line) {
  if (!fd_.valid()) return false;
  if (!WriteAll(fd_.get(), line)) {
    // A full disk may have taken part of the line: cut it off, or the next line would join it
    // and both would be unreadable after a crash.
    (void)TruncateFile(fd_.get(), static_cast<std::int64_t>(file_bytes_));
    return false;
  }
  file_bytes_ += line.size();
  return FlushFileData(fd_.get());
}

std::optional<std::uint64_t> ForwardOutbox::Enqueue(std::string_view channel,
                                                    const PaymentNotice& notice,
                                                    std::int64_t received_at_ms) {
  OutboxEntry entry;
  {
    std::lock_guard lock(mutex_);
    entry = {next_seq_, std::string(channel), notice, received_at_ms, false};
    if (!AppendLine(QueuedLine(entry))) return std::nullopt;
    ++next_seq_;
    pending_.emplace(entry.seq, entry);
  }
  added_.notify_all();
  return entry.seq;
}

std::optional<OutboxEntry> ForwardOutbox::Next(std::string_view channel) const {
  std::lock_guard lock(mutex_);
  for (const auto& [seq, entry] : pending_) {
    if (entry.channel == channel) return entry;
  }
  return std::nullopt;
}

std::size_t ForwardOutbox::Pending(std::string_view channel) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [seq, entry] : pending_) count += entry.channel == channel ? 1 : 0;
  return count;
}

bool ForwardOutbox::NoteAttempt(std::uint64_t seq) {
  std::lock_guard lock(mutex_);
  const auto it = pending_.find(seq);
  if (it == pending_.end() || !AppendLine(MarkLine(kAttempt, seq))) return false;
  it->second.attempt_open = true;
  return true;
}

bool ForwardOutbox::NoteNotTaken(std::uint64_t seq) {
  std::lock_guard lock(mutex_);
  const auto it = pending_.find(seq);
  if (it == pending_.end()) return false;
  it->second.attempt_open = false;
  return AppendLine(MarkLine(kNotTaken, seq));
}

bool ForwardOutbox::Settle(std::uint64_t seq, Settlement settlement, std::string_view reason) {
  std::lock_guard lock(mutex_);
  if (pending_.erase(seq) == 0) return false;
  const char mark = settlement == Settlement::kDelivered ? kDelivered
                    : settlement == Settlement::kRefused ? kRefused
                                                         : kUnsure;
  const bool written = AppendLine(MarkLine(mark, seq, reason));
  CompactIfLargeLocked();
  return written;
}

bool ForwardOutbox::WaitForEntry(std::string_view channel, std::stop_token stop,
                                 std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const auto has_entry = [&] {
    for (const auto& [seq, entry] : pending_) {
      if (entry.channel == channel) return true;
    }
    return false;
  };
  return added_.wait_for(lock, stop, limit, has_entry);
}

}  // namespace lanling
