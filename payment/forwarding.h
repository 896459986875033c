// Forwarding as the running program does it: the outbox opened at start, one delivery worker per
// receiver the owner switched on, the gateway monitor's heartbeat while signed in, and one line
// that tells the owner how it goes (the main window and the tray tooltip).
//
// The payment path only appends to the outbox; every request runs on a worker of its own, so
// neither the list nor the voice ever waits for a receiver.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "payment/forward_outbox.h"
#include "payment/forward_worker.h"
#include "payment/notice_parser.h"
#include "payment/vmq_channel.h"
#include "support/runtime/worker_slot.h"
#include "ui/window_model.h"

namespace lanling {

// The section 转发 of sz.ini (GBK as read).
struct ForwardSettings {
  bool monitor_on = false;
  VmqServer monitor;
  std::chrono::minutes monitor_order_lifetime = kGatewayOrderLifetime;
  bool webhook_on = false;
  std::string webhook_address;
  std::string webhook_secret;

  [[nodiscard]] bool any() const { return monitor_on || webhook_on; }
};

// Reads the section afresh; a receiver counts as on only with its switch at 1 and an address.
[[nodiscard]] ForwardSettings LoadForwardSettings();

struct ForwardPacing {
  ForwardBackoff backoff{};
  // The gateway takes a monitor for gone after 60 s without a heartbeat.
  std::chrono::milliseconds heartbeat{30'000};
};

// What the gateway's heartbeat last said.
enum class HeartbeatState { kNone, kOnline, kUnreachable, kWrongKey, kClockSkew };

class Forwarding final {
 public:
  // `on_line` gets each new line (GBK) on whichever thread changed it; it must be cheap.
  Forwarding(WindowLayer& ui, WorkerSlots& workers, ForwardPacing pacing = {},
             MillisecondsClock clock = {});
  ~Forwarding();
  Forwarding(const Forwarding&) = delete;
  Forwarding& operator=(const Forwarding&) = delete;

  void set_on_line(std::function<void(const std::string&)> on_line);

  // Opens the outbox (creating it when missing) and starts a worker per receiver that is on.
  // Called once, at start, while this program holds its data folder. False when forwarding is
  // on but the outbox cannot be opened: then nothing is forwarded in this run, and the line
  // says so.
  bool Begin(const ForwardSettings& settings, const std::filesystem::path& outbox_path);

  // Queues `notice` for every receiver that is on: one line each, on the disk before it
  // returns; no request. False when a line could not be written.
  bool Enqueue(const PaymentNotice& notice);

  // The session is online: the heartbeat starts (monitor on only) and beats until Stop, the
  // session's end or StopHeartbeat.
  void SignedIn();
  void StopHeartbeat();
  // Stops every forwarding worker; what is left goes out in the next run.
  void Stop();

  // The line as the owner sees it; empty while forwarding is off.
  [[nodiscard]] std::string Line() const;

 private:
  struct Lane {
    WorkerKind kind;
    std::unique_ptr<ForwardWorker> worker;
    ForwardStatus status;
  };

  void AddLane(WorkerKind kind, std::unique_ptr<ForwardChannel> channel);
  void Heartbeat(std::stop_token stop);
  void OnStatus(std::size_t lane, const ForwardStatus& status);
  void SetHeartbeat(HeartbeatState state);
  void PublishLocked();
  [[nodiscard]] std::string LineLocked() const;

  WindowLayer& ui_;
  WorkerSlots& workers_;
  const ForwardPacing pacing_;
  const MillisecondsClock clock_;
  ForwardSettings settings_;
  ForwardOutbox outbox_;
  bool open_ = false;
  bool broken_ = false;  // on, but the outbox could not be opened
  std::vector<Lane> lanes_;
  std::function<void(const std::string&)> on_line_;
  mutable std::mutex mutex_;
  HeartbeatState heartbeat_ = HeartbeatState::kNone;
  std::size_t unqueued_ = 0;  // payments of this run that could not be queued (a full disk)
  std::string shown_;
};

}  // namespace lanling
