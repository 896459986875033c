#include "payment/vmq_channel.h"

#include <chrono>
#include <utility>

#include "payment/time_helpers.h"
#include "support/text/gbk.h"

namespace lanling {

VmqChannel::VmqChannel(VmqServer server, MillisecondsClock clock,
                       std::chrono::minutes order_lifetime)
    : server_(std::move(server)),
      clock_(clock ? std::move(clock) : MillisecondsClock(&UnixMillisecondsNow)),
      order_lifetime_(order_lifetime) {}

DeliveryResult VmqChannel::Deliver(const OutboxEntry& entry, std::stop_token stop) {
  const std::int64_t now = clock_();
  const std::chrono::milliseconds age(now - entry.received_at_ms);
  if (age > order_lifetime_) {
    // The customer's order has closed by now; the push could only match a newer one.
    return {Delivery::kRefused,
            "金额 "_gbk + entry.notice.amount + " 元的收款超过 "_gbk +
                std::to_string(order_lifetime_.count()) +
                " 分钟未能推送，网站订单应已关闭，不再推送：请到网站后台核对"_gbk};
  }
  return VmqDelivery(VmqPush(server_, entry.notice.amount, now, std::move(stop)));
}

DeliveryResult VmqDelivery(const VmqResult& result) {
  switch (result.answer) {
    case VmqAnswer::kTaken:
      return {Delivery::kDelivered, {}};
    case VmqAnswer::kCallbackFailed:
      // Matched and marked paid: only the shop's own notification failed, which the server
      // repeats from its side. Pushing again could mark a second order paid.
      return {Delivery::kDelivered,
              "网站已收到这笔收款，但它通知商户系统失败，请到网站后台查看"_gbk};
    case VmqAnswer::kWrongKey:
      return {Delivery::kHalted, "网站说通讯密钥不对，转发已停止：请核对设置里的通讯密钥"_gbk};
    case VmqAnswer::kClockSkew:
      return {Delivery::kNotTaken, "本机时间与网站相差超过 50 秒，网站不收：请校准电脑时间"_gbk};
    case VmqAnswer::kRefused:
      return {Delivery::kRefused, "网站拒收："_gbk + result.message};
    case VmqAnswer::kNotSent:
      return {Delivery::kNotTaken, "连不上网站，稍后重试"_gbk};
    case VmqAnswer::kNoVerdict:
      return {Delivery::kMaybeTaken, "网站没有答复"_gbk};
  }
  return {Delivery::kNotTaken, {}};
}

}  // namespace lanling
