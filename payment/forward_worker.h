// Delivers the outbox's payments for one receiver, oldest first, on a thread of its own so that
// forwarding never holds up the list or the voice. A payment that cannot be delivered now is
// tried again after a pause that doubles up to a cap; the order holds, so a later payment never
// overtakes one still waiting. What is left when the program ends is sent by the next run.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "payment/forward_outbox.h"

namespace lanling {

// What one delivery came to.
enum class Delivery {
  kDelivered,   // taken (the reason may carry a note for the owner)
  kNotTaken,    // surely not taken: try again later
  kMaybeTaken,  // the request went out and no verdict came back
  kRefused,     // refused for good: this payment stops here
  kHalted,      // nothing can be delivered until the owner changes something (a wrong key)
};

struct DeliveryResult {
  Delivery outcome = Delivery::kNotTaken;
  std::string reason;  // GBK, in the owner's words
};

// One receiver of forwarded payments.
class ForwardChannel {
 public:
  virtual ~ForwardChannel() = default;
  // The outbox's name for this receiver.
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Whether a payment the receiver may already have taken may be sent again: only when the
  // receiver recognises a repeat.
  [[nodiscard]] virtual bool RepeatSafe() const = 0;
  virtual DeliveryResult Deliver(const OutboxEntry& entry, std::stop_token stop) = 0;
};

struct ForwardBackoff {
  std::chrono::milliseconds first{2'000};
  std::chrono::milliseconds cap{300'000};
};

struct ForwardStatus {
  enum class State { kStopped, kIdle, kRetrying, kHalted };
  State state = State::kStopped;
  std::size_t waiting = 0;
  std::size_t unsure = 0;   // payments of this run left to the owner to check
  std::size_t refused = 0;  // payments of this run refused for good
  std::string problem;      // the latest thing the owner should know; empty when all is well
};

// The pause between tries; true when it passed, false when a stop ended it.
using ForwardWait = std::function<bool(std::stop_token, std::chrono::milliseconds)>;

class ForwardWorker final {
 public:
  // `outbox` must outlive the worker. `on_change` is called on the worker's thread.
  ForwardWorker(ForwardOutbox& outbox, std::unique_ptr<ForwardChannel> channel,
                ForwardBackoff backoff = {},
                std::function<void(const ForwardStatus&)> on_change = {}, ForwardWait wait = {});
  ~ForwardWorker();
  ForwardWorker(const ForwardWorker&) = delete;
  ForwardWorker& operator=(const ForwardWorker&) = delete;

  void Start();
  // Returns once the thread has ended; a delivery under way is abandoned as its stop allows.
  void Stop();
  [[nodiscard]] ForwardStatus Status() const;
  // The delivery loop on the caller's thread (a worker slot's, instead of Start's own) until
  // `stop`.
  void Run(std::stop_token stop);

 private:
  // Takes one step for `entry`; false when the worker is to end.
  bool Step(const OutboxEntry& entry, std::stop_token stop);
  bool Pause(std::stop_token stop);
  void Publish(ForwardStatus::State state, std::string problem, std::size_t more_unsure = 0,
               std::size_t more_refused = 0);

  ForwardOutbox& outbox_;
  const std::unique_ptr<ForwardChannel> channel_;
  const ForwardBackoff backoff_;
  const std::function<void(const ForwardStatus&)> on_change_;
  const ForwardWait wait_;
  std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  ForwardStatus status_;
  std::jthread thread_;  // last: joined before the members it uses go
};

}  // namespace lanling
