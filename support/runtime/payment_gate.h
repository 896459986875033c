// Lets an exit wait for a payment in progress. The sync worker passes the gate for the stretch
// from fetching news to the last payment handled (listed, announced, saved); an exit closes the
// gate, waits a while for nobody to be inside and only then stops the worker. No new round starts
// after the close, and what the worker still handles of a fetched reply (after the close or the
// stop) it lists and saves without the voice: a stop never cuts a payment in half.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lanling {

class PaymentGate final {
 public:
  // Held while inside; empty (false) when the gate was closed.
  class Pass final {
   public:
    Pass() = default;
    explicit Pass(PaymentGate* gate) : gate_(gate) {}
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    PaymentGate* gate_ = nullptr;
  };

  [[nodiscard]] Pass Enter();
  // Refuses every later Enter, then waits until nobody is inside or `patience` has passed. True
  // when the gate is empty.
  bool CloseAndDrain(std::chrono::milliseconds patience);
  [[nodiscard]] bool closed() const;
  // Back to open (a new run; tests).
  void Reopen();

 private:
  void Leave();

  mutable std::mutex mutex_;
  std::condition_variable left_;
  int inside_ = 0;
  bool closed_ = false;
};

// The gate of the sync worker's payment handling; ResetProcessFlags reopens it.
[[nodiscard]] PaymentGate& SyncPaymentGate();

}  // namespace lanling
