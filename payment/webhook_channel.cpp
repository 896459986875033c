#include "payment/webhook_channel.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "payment/shop_request.h"
#include "payment/time_helpers.h"
#include "support/formats/sha256.h"
#include "support/net/curl_transfer.h"
#include "support/text/gbk.h"
#include "support/text/text.h"

namespace lanling {
namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Printable ASCII without blanks: safe in a header line and in any receiver's key column.
bool TravelsAsId(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (const char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

void AppendJsonString(std::string& out, std::string_view gbk) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : GbkAsUtf8(gbk)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendField(std::string& out, std::string_view name, std::string_view gbk) {
  if (out.size() > 1) out += ',';
  AppendJsonString(out, name);
  out += ':';
  AppendJsonString(out, gbk);
}

// The time of payment: from the notice's timestamp when it carries one (the instant itself),
// else its purchase time as the shop's clock wrote it; empty when neither reads as a time.
std::string PaidAtIso(const PaymentNotice& notice) {
  const std::string& code = notice.match_code;
  if (AllDigits(code) && (code.size() == 10 || code.size() == 13)) {
    const std::int64_t seconds = std::stoll(code.substr(0, 10));
    return ShopIsoTime(seconds);
  }
  DateTime t;
  char rest = 0;
  if (std::sscanf(notice.paid_at.c_str(), "%d-%d-%d %d:%d:%d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &rest) != 6) {
    return {};
  }
  const std::int64_t seconds = ShopSecondsAt(t);
  // Calendar arithmetic accepts 2018-02-31; a time that does not come back the same is no time.
  if (ShopTimeAt(seconds) != t) return {};
  return ShopIsoTime(seconds);
}

std::string Status(long status) { return "（HTTP "_gbk + std::to_string(status) + "）"_gbk; }

DeliveryResult Verdict(const curl::Reply& reply) {
  if (!reply.ok()) {
    if (reply.stage == curl::Stage::kConnect || reply.stage == curl::Stage::kSetup) {
      return {Delivery::kNotTaken, "连不上回调地址，稍后重试"_gbk};
    }
    return {Delivery::kMaybeTaken, "回调地址没有答复，稍后重试"_gbk};
  }
  const long status = reply.status;
  if (status >= 200 && status < 300) return {Delivery::kDelivered, {}};
  if (status == 408 || status == 429) {
    return {Delivery::kNotTaken, "回调地址正忙"_gbk + Status(status) + "，稍后重试"_gbk};
  }
  // The server does not accept our signature: every payment would meet the same refusal, so
  // they all wait, kept, until the owner has corrected the secret.
  if (status == 401 || status == 403) {
    return {Delivery::kHalted,
            "回调地址不认签名"_gbk + Status(status) + "，转发已停止：请核对回调密钥"_gbk};
  }
  if (status >= 300 && status < 500) {
    return {Delivery::kRefused,
            "回调地址拒收"_gbk + Status(status) + "，这笔不再发送：请核对回调地址"_gbk};
  }
  // 5xx and anything stranger: the server may have got as far as storing it.
  return {Delivery::kMaybeTaken, "回调地址出错"_gbk + Status(status) + "，稍后重试"_gbk};
}

}  // namespace

std::string ShopIsoTime(std::int64_t unix_seconds) {
  return FormatDateTime(ShopTimeAt(unix_seconds), "yyyy-MM-dd", "'T'HH:mm:ss") + "+08:00";
}

std::string WebhookId(const OutboxEntry& entry) {
  return TravelsAsId(entry.notice.match_code) ? entry.notice.match_code : std::to_string(entry.seq);
}

std::string WebhookBody(const OutboxEntry& entry, std::int64_t received_at_ms) {
  const std::int64_t received_ms =
      entry.received_at_ms != 0 ? entry.received_at_ms : received_at_ms;
  const std::string paid_at = PaidAtIso(entry.notice);
  std::string body = "{";
  AppendField(body, "id", WebhookId(entry));
  AppendField(body, "amount", entry.notice.amount);
  if (paid_at.empty()) {
    body += ",\"paid_at\":null";
  } else {
    AppendField(body, "paid_at", paid_at);
  }
  AppendField(body, "remark", entry.notice.remark);
  AppendField(body, "summary", entry.notice.summary);
  AppendField(body, "received_at", ShopIsoTime(received_ms / 1000));
  body += '}';
  return body;
}

std::string WebhookSignature(std::string_view secret, std::string_view body) {
  return "sha256=" + DigestHex(HmacSha256(GbkToUtf8(secret), body));
}

WebhookChannel::WebhookChannel(WebhookTarget target, MillisecondsClock clock)
    : target_(std::move(target)),
      clock_(clock ? std::move(clock) : MillisecondsClock(&UnixMillisecondsNow)) {}

DeliveryResult WebhookChannel::Deliver(const OutboxEntry& entry, std::stop_token stop) {
  const std::string body = WebhookBody(entry, clock_());
  curl::Request request = ShopServerRequest(ShopServerUrl(target_.url), std::move(stop));
  request.verb = "POST";
  request.header_lines = {
      "Content-Type: application/json; charset=utf-8",
      std::string(kWebhookIdHeader) + ": " + WebhookId(entry),
      std::string(kWebhookSignatureHeader) + ": " + WebhookSignature(target_.secret, body),
  };
  request.body = body;
  // curl sends a request again by itself when a kept connection dies; a repeat is harmless
  // here, but it must be ours, so that it is counted and paced with the others.
  request.fresh_connection = true;
  return Verdict(curl::Perform(request));
}

}  // namespace lanling
