/*
 * Runs one receiver's delivery loop. Run takes the oldest unsettled entry from the outbox and Step
 * sends it. Step turns the verdict into a settlement, a retry after Pause, or the end of the loop,
 * and Publish passes each change to the owner's callback. For a receiver that is not repeat-safe,
 * the attempt mark reaches the disk before the send, so a send cut off by a crash is settled as
 * unsure by the next run and never sent twice.
 */
#include "payment/forward_worker.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "support/runtime/stop_wait.h"
#include "support/text/gbk.h"

namespace lanling {
namespace {

std::string UnsureReason(const OutboxEntry& entry) {
  return "金额 "_gbk + entry.notice.amount +
         " 元已发出但没有收到答复，可能已经到账；为免把另一笔同额订单标成已付，不再重发，请到网站后台核对"_gbk;
}

// Sleeps until the stop: what is left cannot move until the owner changes something, and that
// brings a new worker.
void WaitForStop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate never holds, so the wait returns only when `stop` is requested.
  wake.wait(lock, stop, [] { return false; });
}

}  // namespace

ForwardWorker::ForwardWorker(ForwardOutbox& outbox, std::unique_ptr<ForwardChannel> channel,
                             ForwardBackoff backoff,
                             std::function<void(const ForwardStatus&)> on_change, ForwardWait wait)
    : outbox_(outbox),
      channel_(std::move(channel)),
      backoff_(backoff),
      on_change_(std::move(on_change)),
      wait_(wait ? std::move(wait) : ForwardWait(&WaitFor)),
      delay_(backoff.first) {}

ForwardWorker::~ForwardWorker() { Stop(); }

void ForwardWorker::Start() {
  // A second Start while the thread runs does nothing.
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
}

void ForwardWorker::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  std::lock_guard lock(mutex_);
  status_.state = ForwardStatus::State::kStopped;
}

ForwardStatus ForwardWorker::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void ForwardWorker::Run(std::stop_token stop) {
  const std::string name(channel_->name());
  while (!stop.stop_requested()) {
    const std::optional<OutboxEntry> entry = outbox_.Next(name);
    if (!entry) {
      // Keeps the last problem on the line while idle. The one-hour limit only bounds the wait:
      // the loop then checks the stop and the outbox again.
      Publish(ForwardStatus::State::kIdle, Status().problem);
      outbox_.WaitForEntry(name, stop, std::chrono::hours(1));
      continue;
    }
    // An entry that is not settled comes back from Next, so a retry is the same payment again and
    // later payments cannot overtake it.
    if (!Step(*entry, stop)) return;
  }
}

bool ForwardWorker::Step(const OutboxEntry& entry, std::stop_token stop) {
  const bool repeat_safe = channel_->RepeatSafe();
  // A send of an earlier run whose end was never noted is treated like a lost reply.
  if (entry.attempt_open && !repeat_safe) {
    outbox_.Settle(entry.seq, Settlement::kUnsure, UnsureReason(entry));
    Publish(ForwardStatus::State::kIdle, UnsureReason(entry), 1);
    return true;
  }
  // Without this mark on the disk, a crash mid-send would let the next run send the payment again,
  // so the send waits. Repeat-safe receivers skip the mark because a repeat does no harm there.
  if (!repeat_safe && !outbox_.NoteAttempt(entry.seq)) {
    Publish(ForwardStatus::State::kRetrying, "转发记录写不进磁盘，暂停转发"_gbk);
    return Pause(stop);
  }
  DeliveryResult result = channel_->Deliver(entry, stop);
  switch (result.outcome) {
    case Delivery::kDelivered:
      outbox_.Settle(entry.seq, Settlement::kDelivered);
      delay_ = backoff_.first;
      Publish(ForwardStatus::State::kIdle, std::move(result.reason));
      return true;
    case Delivery::kRefused:
      outbox_.Settle(entry.seq, Settlement::kRefused, result.reason);
      delay_ = backoff_.first;
      Publish(ForwardStatus::State::kIdle, std::move(result.reason), 0, 1);
      return true;
    case Delivery::kMaybeTaken:
      if (!repeat_safe) {
        // A stop cut the wait short: the send stays open, and the next run settles it alike.
        if (stop.stop_requested()) return false;
        outbox_.Settle(entry.seq, Settlement::kUnsure, UnsureReason(entry));
        Publish(ForwardStatus::State::kIdle, UnsureReason(entry), 1);
        return true;
      }
      break;
    case Delivery::kNotTaken:
      // Clears the open mark written before the send, so the next run retries the payment instead
      // of settling it as unsure.
      if (!repeat_safe) outbox_.NoteNotTaken(entry.seq);
      break;
    case Delivery::kHalted:
      if (!repeat_safe) outbox_.NoteNotTaken(entry.seq);
      Publish(ForwardStatus::State::kHalted, std::move(result.reason));
      WaitForStop(stop);
      return false;
  }
  // A stop during the send ends the loop quietly instead of showing a retry.
  if (stop.stop_requested()) return false;
  Publish(ForwardStatus::State::kRetrying, std::move(result.reason));
  return Pause(stop);
}

bool ForwardWorker::Pause(std::stop_token stop) {
  const std::chrono::milliseconds delay = delay_;
  // The wait uses the old delay and the next one doubles, capped. With the defaults the waits run
  // 2, 4, 8 … 256 s, then 300 s each time. A delivered or refused payment resets the delay to 2 s.
  delay_ = std::min(delay_ * 2, backoff_.cap);
  return wait_(stop, delay);
}

void ForwardWorker::Publish(ForwardStatus::State state, std::string problem,
                            std::size_t more_unsure, std::size_t more_refused) {
  ForwardStatus copy;
  {
    std::lock_guard lock(mutex_);
    status_.state = state;
    status_.waiting = outbox_.Pending(channel_->name());
    status_.unsure += more_unsure;
    status_.refused += more_refused;
    status_.problem = std::move(problem);
    copy = status_;
  }
  // The callback runs outside mutex_, so it may call Status() without blocking on this
  // non-recursive mutex.
  if (on_change_) on_change_(copy);
}

}  // namespace lanling
