/*
 * Wires forwarding into the running program. LoadForwardSettings reads the owner's switches. Begin
 * opens the shared outbox and starts one ForwardWorker lane per receiver that is on. Enqueue
 * appends each payment once per receiver. The heartbeat and the lanes' statuses feed one text
 * line, which is rebuilt under mutex_ and pushed to the window and to on_line_ only when it
 * changes.
 */
#include "payment/forwarding.h"

#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>

#include "payment/time_helpers.h"
#include "payment/webhook_channel.h"
#include "support/runtime/process_flags.h"
#include "support/runtime/stop_wait.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

bool SwitchedOn(ForwardSetting setting) {
  // Only the exact text "1" switches a receiver on.
  return ReadSetting(setting, settings_text::kForwardOnDefault) == "1";
}

HeartbeatState HeartbeatFrom(VmqAnswer answer) {
  switch (answer) {
    case VmqAnswer::kTaken:
      return HeartbeatState::kOnline;
    case VmqAnswer::kWrongKey:
      return HeartbeatState::kWrongKey;
    case VmqAnswer::kClockSkew:
      return HeartbeatState::kClockSkew;
    // Any other answer counts as unreachable.
    default:
      return HeartbeatState::kUnreachable;
  }
}

// The same words the delivery worker uses for the same verdict.
std::string VerdictWords(VmqAnswer answer) { return VmqDelivery(VmqResult{answer, {}}).reason; }

}  // namespace

ForwardSettings LoadForwardSettings() {
  ForwardSettings settings;
  settings.monitor.address = ReadSetting(ForwardSetting::kMonitorAddress, "");
  settings.monitor.key = ReadSetting(ForwardSetting::kMonitorKey, "");
  settings.monitor_on = SwitchedOn(ForwardSetting::kMonitorOn) && !settings.monitor.address.empty();
  const std::string minutes =
      ReadSetting(ForwardSetting::kMonitorOrderMinutes, settings_text::kMonitorOrderMinutesDefault);
  int lifetime = 0;
  const auto [end, error] =
      std::from_chars(minutes.data(), minutes.data() + minutes.size(), lifetime);
  // The whole text must be a positive number. "30" gives 30 minutes, while "0", "-5", " 30" and
  // "30m" leave kGatewayOrderLifetime in place.
  if (error == std::errc() && end == minutes.data() + minutes.size() && lifetime > 0) {
    settings.monitor_order_lifetime = std::chrono::minutes(lifetime);
  }
  settings.webhook_address = ReadSetting(ForwardSetting::kWebhookAddress, "");
  settings.webhook_secret = ReadSetting(ForwardSetting::kWebhookSecret, "");
  settings.webhook_on = SwitchedOn(ForwardSetting::kWebhookOn) && !settings.webhook_address.empty();
  return settings;
}

Forwarding::Forwarding(WindowLayer& ui, WorkerSlots& workers, ForwardPacing pacing,
                       MillisecondsClock clock)
    : ui_(ui),
      workers_(workers),
      pacing_(pacing),
      clock_(clock ? std::move(clock) : MillisecondsClock(&UnixMillisecondsNow)) {}

Forwarding::~Forwarding() { Stop(); }

void Forwarding::set_on_line(std::function<void(const std::string&)> on_line) {
  std::lock_guard lock(mutex_);
  on_line_ = std::move(on_line);
}

bool Forwarding::Begin(const ForwardSettings& settings, const std::filesystem::path& outbox_path) {
  settings_ = settings;
  // With both receivers off, no outbox is opened, no line is shown and the run counts as a
  // success.
  if (!settings_.any()) return true;
  open_ = outbox_.Open(outbox_path);
  broken_ = !open_;
  if (open_) {
    if (settings_.monitor_on) {
      AddLane(WorkerKind::kForwardMonitor,
              std::make_unique<VmqChannel>(settings_.monitor, clock_,
                                           settings_.monitor_order_lifetime));
    }
    if (settings_.webhook_on) {
      AddLane(WorkerKind::kForwardWebhook,
              std::make_unique<WebhookChannel>(
                  WebhookTarget{settings_.webhook_address, settings_.webhook_secret}, clock_));
    }
    // All lanes are added before any worker starts, so lanes_ is not reallocated while a worker's
    // OnStatus indexes it. Each worker is owned by its lane, and the slot runs it by raw pointer.
    for (const Lane& lane : lanes_) {
      ForwardWorker* worker = lane.worker.get();
      (void)workers_.Start(lane.kind,
                           [worker](std::stop_token stop) { worker->Run(std::move(stop)); });
    }
  }
  ui_.Show(main_window::kForwardLine);
  std::lock_guard lock(mutex_);
  PublishLocked();
  return open_;
}

void Forwarding::AddLane(WorkerKind kind, std::unique_ptr<ForwardChannel> channel) {
  const std::size_t index = lanes_.size();
  // The lane's index is captured so that status reports from its worker land in its own entry.
  lanes_.push_back({kind,
                    std::make_unique<ForwardWorker>(
                        outbox_, std::move(channel), pacing_.backoff,
                        [this, index](const ForwardStatus& status) { OnStatus(index, status); }),
                    {}});
}

bool Forwarding::Enqueue(const PaymentNotice& notice) {
  // When the outbox failed to open, this is false only if forwarding was on.
  if (!open_) return !settings_.any();
  const std::int64_t received_at_ms = clock_();
  bool all = true;
  if (settings_.monitor_on) {
    // The enqueue comes first in the `&&`, so the webhook line is still written after a failed
    // monitor line.
    all = outbox_.Enqueue(kVmqChannel, notice, received_at_ms).has_value() && all;
  }
  if (settings_.webhook_on) {
    all = outbox_.Enqueue(kWebhookChannel, notice, received_at_ms).has_value() && all;
  }
  if (!all) {
    std::lock_guard lock(mutex_);
    // Counts payments, not lines: one failed call adds one, however many receivers failed.
    ++unqueued_;
    PublishLocked();
  }
  return all;
}

void Forwarding::SignedIn() {
  if (!open_ || !settings_.monitor_on) return;
  (void)workers_.Start(WorkerKind::kMonitorHeartbeat,
                       [this](std::stop_token stop) { Heartbeat(std::move(stop)); });
}

void Forwarding::StopHeartbeat() { (void)workers_.Stop(WorkerKind::kMonitorHeartbeat); }

void Forwarding::Stop() {
  // Workers use outbox_ and this object, so they are stopped here, and the destructor does so
  // before those members go.
  StopHeartbeat();
  for (const Lane& lane : lanes_) (void)workers_.Stop(lane.kind);
}

void Forwarding::Heartbeat(std::stop_token stop) {
  // A dropped session ends the beat: the gateway then sees the monitor go offline, as it is.
  while (SessionOnline.load() == 1) {
    const VmqResult result = VmqHeartbeat(settings_.monitor, clock_(), stop);
    // A beat cut short by the stop sets no state.
    if (stop.stop_requested()) return;
    SetHeartbeat(HeartbeatFrom(result.answer));
    if (!WaitFor(stop, pacing_.heartbeat)) return;
  }
}

void Forwarding::OnStatus(std::size_t lane, const ForwardStatus& status) {
  std::lock_guard lock(mutex_);
  lanes_[lane].status = status;
  PublishLocked();
}

void Forwarding::SetHeartbeat(HeartbeatState state) {
  std::lock_guard lock(mutex_);
  heartbeat_ = state;
  PublishLocked();
}

// Under the lock throughout, so that of two threads publishing at once the later line is the one
// shown.
void Forwarding::PublishLocked() {
  std::string line = LineLocked();
  // Repeated states from the workers do not repaint the window or call on_line_ again.
  if (line == shown_) return;
  shown_ = line;
  const bool well = line == "转发：在线"_gbk;
  ui_.SetTextColor(main_window::kForwardLine, well ? kTeal : kRed);
  ui_.SetText(main_window::kForwardLine, line);
  // on_line_ runs while mutex_ is held, so calling Line() from it would block on this
  // non-recursive mutex.
  if (on_line_) on_line_(line);
}

std::string Forwarding::Line() const {
  std::lock_guard lock(mutex_);
  return LineLocked();
}

std::string Forwarding::LineLocked() const {
  // Checks run in priority order: off, a broken outbox, the first halted lane, then a wrong key or
  // clock skew from the heartbeat. The first that matches is the whole line.
  if (!settings_.any()) return {};
  if (broken_) return "转发停止：转发记录文件打不开，本次运行不转发"_gbk;
  for (const Lane& lane : lanes_) {
    if (lane.status.state == ForwardStatus::State::kHalted) {
      return "转发被拒绝："_gbk + lane.status.problem;
    }
  }
  if (heartbeat_ == HeartbeatState::kWrongKey) {
    return "转发被拒绝："_gbk + VerdictWords(VmqAnswer::kWrongKey);
  }
  if (heartbeat_ == HeartbeatState::kClockSkew) {
    return "转发被拒绝："_gbk + VerdictWords(VmqAnswer::kClockSkew);
  }
  std::size_t waiting = 0;
  std::size_t unsure = 0;
  std::size_t refused = 0;
  std::string retry_reason;
  for (const Lane& lane : lanes_) {
    waiting += lane.status.waiting;
    unsure += lane.status.unsure;
    refused += lane.status.refused;
    if (lane.status.state == ForwardStatus::State::kRetrying && retry_reason.empty()) {
      retry_reason = lane.status.problem;
    }
  }
  std::string line;
  // Waiting payments outrank an unreachable heartbeat. Lanes waiting 2 and 1 show a count of 3,
  // followed by the first retrying lane's problem and any totals. Only the plain online text with
  // nothing appended is shown in teal.
  if (waiting > 0) {
    line = "转发："_gbk + std::to_string(waiting) + " 笔待转发"_gbk;
  } else if (heartbeat_ == HeartbeatState::kUnreachable) {
    line = "转发：连不上网站"_gbk;
  } else {
    line = "转发：在线"_gbk;
  }
  if (!retry_reason.empty()) line += "；"_gbk + retry_reason;
  if (unsure > 0) {
    line +=
        "；"_gbk + std::to_string(unsure) + " 笔已发出未获答复，可能已到账，请到网站后台核对"_gbk;
  }
  if (refused > 0) line += "；"_gbk + std::to_string(refused) + " 笔没有转发"_gbk;
  if (unqueued_ > 0) {
    line += "；"_gbk + std::to_string(unqueued_) + " 笔写不进转发记录，没有转发"_gbk;
  }
  return line;
}

}  // namespace lanling
