// The payments waiting to be forwarded to the shop's own servers, kept in a file beside the record
// file so that none is lost to a crash, an outage or a restart. The file is only ever appended to:
// a payment's line, then the marks of what became of it. A payment counts as queued once its line
// is on the disk; a line a crash cut short is dropped when the file is next opened. Each line is
// one write, so a reader never mistakes half a line for a whole one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "payment/notice_parser.h"
#include "support/settings/atomic_file.h"

namespace lanling {

// DataDirectory() / ".lanling.outbox".
[[nodiscard]] std::filesystem::path OutboxFilePath();

// How a payment left the outbox.
enum class Settlement {
  kDelivered,  // the receiver took it
  kRefused,    // the receiver refused it for good; sending it again would change nothing
  kUnsure,     // it may have been taken, and sending it again could do harm
};

struct OutboxEntry {
  std::uint64_t seq = 0;  // ascending in the order the payments came
  std::string channel;    // which receiver it is for
  PaymentNotice notice;
  std::int64_t received_at_ms = 0;
  // A send went out and what became of it was never noted (a crash, or a reply that never came
  // before the program ended).
  bool attempt_open = false;
};

// A running program rewrites the file without its settled payments once it has grown past this
// and nothing is pending; a few lines per payment otherwise add up over weeks without a restart.
inline constexpr std::size_t kOutboxCompactBytes = 256 * 1024;

class ForwardOutbox final {
 public:
  explicit ForwardOutbox(std::size_t compact_bytes = kOutboxCompactBytes)
      : compact_bytes_(compact_bytes) {}
  ForwardOutbox(const ForwardOutbox&) = delete;
  ForwardOutbox& operator=(const ForwardOutbox&) = delete;

  // Reads the file back (creating it when missing), cuts a torn last line off and rewrites it
  // without the settled payments. False when the file can be neither read nor written.
  [[nodiscard]] bool Open(const std::filesystem::path& path);

  // Queues a payment for `channel`; its sequence number once the line is on the disk, nothing
  // when it could not be written (then it is not queued at all).
  [[nodiscard]] std::optional<std::uint64_t> Enqueue(std::string_view channel,
                                                     const PaymentNotice& notice,
                                                     std::int64_t received_at_ms);

  // The oldest unsettled payment of `channel`.
  [[nodiscard]] std::optional<OutboxEntry> Next(std::string_view channel) const;
  [[nodiscard]] std::size_t Pending(std::string_view channel) const;

  // Notes that a send of `seq` goes out now; on the disk before it returns true.
  [[nodiscard]] bool NoteAttempt(std::uint64_t seq);
  // Notes that the last send of `seq` surely did not reach the receiver.
  bool NoteNotTaken(std::uint64_t seq);
  // Ends `seq`'s stay. Settled in memory even when the mark cannot be written: the next start
  // then finds the payment again (with its send still open).
  bool Settle(std::uint64_t seq, Settlement settlement, std::string_view reason = {});

  // Waits until `channel` has a payment, `limit` passes or a stop is requested; true when there
  // is one.
  bool WaitForEntry(std::string_view channel, std::stop_token stop,
                    std::chrono::milliseconds limit);

 private:
  bool AppendLine(const std::string& line);
  // Rewrites the file as Open leaves it, once it is large and holds nothing pending.
  void CompactIfLargeLocked();
  // The file's content with the settled payments left out.
  [[nodiscard]] std::string CompactTextLocked() const;

  std::filesystem::path path_;
  UniqueFd fd_;
  mutable std::mutex mutex_;
  std::condition_variable_any added_;
  std::map<std::uint64_t, OutboxEntry> pending_;
  std::uint64_t next_seq_ = 1;
  const std::size_t compact_bytes_;
  std::size_t file_bytes_ = 0;  // what the file holds, as far as this outbox wrote or read it
};

}  // namespace lanling
