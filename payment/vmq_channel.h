// The payment-gateway monitor as a receiver of the outbox: one push per payment. The push has no
// id, so a push the server may already have taken is never sent again (RepeatSafe is false):
// a second push of the same amount would mark another customer's order paid, unseen, while a
// missing one leaves an order open that the owner can confirm by hand from the payment list.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "payment/forward_worker.h"
#include "payment/vmq_client.h"

namespace lanling {

inline constexpr std::string_view kVmqChannel = "vmq";

// Milliseconds since the epoch.
using MillisecondsClock = std::function<std::int64_t()>;

// How long a gateway keeps an order open unless told otherwise. Once it has closed, the amount
// is free for the next order, which a late push would mark paid.
inline constexpr std::chrono::minutes kGatewayOrderLifetime{5};

class VmqChannel final : public ForwardChannel {
 public:
  explicit VmqChannel(VmqServer server, MillisecondsClock clock = {},
                      std::chrono::minutes order_lifetime = kGatewayOrderLifetime);

  [[nodiscard]] std::string_view name() const override { return kVmqChannel; }
  [[nodiscard]] bool RepeatSafe() const override { return false; }
  DeliveryResult Deliver(const OutboxEntry& entry, std::stop_token stop) override;

 private:
  const VmqServer server_;
  const MillisecondsClock clock_;
  const std::chrono::minutes order_lifetime_;
};

// The owner's words for a verdict of the server.
[[nodiscard]] DeliveryResult VmqDelivery(const VmqResult& result);

}  // namespace lanling
