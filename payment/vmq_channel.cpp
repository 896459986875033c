#include "payment/vmq_channel.h"

#include <chrono>
#include <utility>

#include "support/text/gbk.h"

namespace lanling {
namespace {

std::int64_t SystemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

VmqChannel::VmqChannel(VmqServer server, MillisecondsClock clock)
    : server_(std::move(server)), clock_(clock ? std::move(clock) : MillisecondsClock(&SystemMs)) {}

DeliveryResult VmqChannel::Deliver(const OutboxEntry& entry, std::stop_token stop) {
  return VmqDelivery(VmqPush(server_, entry.notice.amount, clock_(), std::move(stop)));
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
