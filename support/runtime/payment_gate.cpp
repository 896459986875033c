/*
 * Counts holders of a Pass under one mutex. Each Pass leaves when it is destroyed, and closing
 * refuses new entries before waiting for the count to reach zero.
 */
#include "support/runtime/payment_gate.h"

namespace lanling {

PaymentGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->Leave();
}

PaymentGate::Pass PaymentGate::Enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return Pass();
  ++inside_;
  return Pass(this);
}

void PaymentGate::Leave() {
  {
    std::lock_guard lock(mutex_);
    --inside_;
  }
  // Waiters are woken after the lock is released, and each rechecks the count itself.
  left_.notify_all();
}

bool PaymentGate::CloseAndDrain(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  return left_.wait_for(lock, patience, [this] { return inside_ == 0; });
}

bool PaymentGate::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void PaymentGate::Reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

PaymentGate& SyncPaymentGate() {
  static PaymentGate gate;
  return gate;
}

}  // namespace lanling
