// The shop's own server as a receiver of the outbox: one signed POST per payment, a JSON body
// with the payment's id. The receiver recognises a repeat by the id, so a request that may have
// been taken is simply sent again (RepeatSafe), and a payment arrives at least once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "payment/forward_worker.h"
#include "payment/vmq_channel.h"

namespace lanling {

inline constexpr std::string_view kWebhookChannel = "webhook";

inline constexpr std::string_view kWebhookIdHeader = "X-Lanling-Id";
inline constexpr std::string_view kWebhookSignatureHeader = "X-Lanling-Signature";

struct WebhookTarget {
  std::string url;     // GBK, as sz.ini holds it; "http://" is assumed without a scheme
  std::string secret;  // GBK, as sz.ini holds it; the HMAC key is its UTF-8 form
};

class WebhookChannel final : public ForwardChannel {
 public:
  // `clock` dates an entry that carries no time of arrival.
  explicit WebhookChannel(WebhookTarget target, MillisecondsClock clock = {});

  [[nodiscard]] std::string_view name() const override { return kWebhookChannel; }
  [[nodiscard]] bool RepeatSafe() const override { return true; }
  DeliveryResult Deliver(const OutboxEntry& entry, std::stop_token stop) override;

 private:
  const WebhookTarget target_;
  const MillisecondsClock clock_;
};

// The payment's id: its match code, or the outbox's number for it when the notice had none (or
// one that cannot travel in a header line).
[[nodiscard]] std::string WebhookId(const OutboxEntry& entry);
// The UTF-8 JSON body; `received_at_ms` stands in for an entry's time of arrival of 0.
[[nodiscard]] std::string WebhookBody(const OutboxEntry& entry, std::int64_t received_at_ms);
// "sha256=" and the lower-case hex HMAC-SHA256 of `body` under the UTF-8 form of `secret`.
[[nodiscard]] std::string WebhookSignature(std::string_view secret, std::string_view body);
// An instant as ISO 8601 on the shop's clock: "2026-12-15T10:24:17+08:00".
[[nodiscard]] std::string ShopIsoTime(std::int64_t unix_seconds);

}  // namespace lanling
