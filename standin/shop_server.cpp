// The shop's own server that payments are forwarded to: a payment gateway's monitor endpoints
// (signed heartbeat and push, the ±50 s clock rule, its refusals) and a webhook sink that checks
// each body's signature and keeps each id once.
#include <cstdlib>

#include "standin/request_text.h"
#include "standin/service_state.h"
#include "support/formats/md5.h"
#include "support/formats/sha256.h"

namespace lanling::standin {
namespace {

// This is the largest gap, either way, between a request's t and the gateway's own clock that
// still passes.
constexpr std::int64_t kGatewayClockToleranceMs = 50'000;

// Wall-clock milliseconds since the epoch, the unit clients send in t; a steady clock would not
// compare.
std::int64_t SystemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gateway parameters are form-decoded, so a "+" in a signature or price arrives as a blank.
std::string Query(const httplib::Request& req, std::string_view name) {
  return PercentDecode(RawParam(RawQuery(req), name).value_or(""));
}

}  // namespace

// Lists the id of each retained delivery once, in arrival order, skipping those marked as repeats.
std::vector<std::string> ShopServerSeen::WebhookIds() const {
  std::vector<std::string> ids;
  for (const Delivery& delivery : deliveries) {
    if (!delivery.repeat) ids.push_back(delivery.id);
  }
  return ids;
}

bool Standin::Impl::GatewayReply(Res& res, int code, const char* msg) {
  res.set_content(Json{{"code", code}, {"msg", msg}}.dump(), "application/json;charset=utf-8");
  // Only code 1 counts as taken; every refusal in this file replies -1.
  return code == 1;
}

bool Standin::Impl::GatewayClockAgrees(std::string_view t) const {
  std::int64_t ahead_ms = 0;
  {
    std::lock_guard lock(mu);
    ahead_ms = gateway_clock_ahead.count();
  }
  // A t that does not parse reads as 0 and so fails. For example, with the clock set 60 s ahead, a
  // client sending its current time is off by 60000 ms and is refused.
  const std::int64_t sent = std::strtoll(std::string(t).c_str(), nullptr, 10);
  return std::llabs(sent - (SystemMs() + ahead_ms)) <= kGatewayClockToleranceMs;
}

// Takes mu itself, so handlers call it without holding the lock.
void Standin::Impl::ShopRefusal(std::string what) {
  std::lock_guard lock(mu);
  shop.refusals.push_back(std::move(what));
}

void Standin::Impl::GatewayHeart(const Req& req, Res& res) {
  const std::string t = Query(req, "t");
  // The signature is checked before the clock, so a bad signature is reported even when t is also
  // off.
  if (Query(req, "sign") != Md5Hex(t + options.gateway_key)) {
    ShopRefusal("/appHeart: 签名校验不通过");
    GatewayReply(res, -1, "签名校验不通过");
  } else if (!GatewayClockAgrees(t)) {
    ShopRefusal("/appHeart: 客户端时间错误");
    GatewayReply(res, -1, "客户端时间错误");
  } else {
    std::lock_guard lock(mu);
    ++shop.heartbeats;
    GatewayReply(res, 1, "成功");
  }
}

void Standin::Impl::GatewayPush(const Req& req, Res& res) {
  const std::string t = Query(req, "t");
  const std::string type = Query(req, "type");
  const std::string price = Query(req, "price");
  // The push signature covers type, price and t in that order, followed by the key.
  if (Query(req, "sign") != Md5Hex(type + price + t + options.gateway_key)) {
    ShopRefusal("/appPush: 签名校验不通过");
    GatewayReply(res, -1, "签名校验不通过");
    return;
  }
  if (!GatewayClockAgrees(t)) {
    ShopRefusal("/appPush: 客户端时间错误");
    GatewayReply(res, -1, "客户端时间错误");
    return;
  }
  bool callback_fails = false;
  {
    std::lock_guard lock(mu);
    shop.pushes.push_back({type, price});
    // Keeps only the newest ring_size pushes.
    if (shop.pushes.size() > options.ring_size) shop.pushes.erase(shop.pushes.begin());
    callback_fails = gateway_callback_fails;
  }
  // The push is recorded even when the callback is set to fail; only the reply differs.
  if (callback_fails) {
    GatewayReply(res, -1, "异步通知失败");
  } else {
    GatewayReply(res, 1, "成功");
  }
}

void Standin::Impl::WebhookSink(const Req& req, Res& res) {
  // The expected signature is "sha256=" plus the hex HMAC-SHA256 of the raw body under the webhook
  // secret.
  const std::string expected = "sha256=" + DigestHex(HmacSha256(options.webhook_secret, req.body));
  const std::string id = req.get_header_value("X-Lanling-Id");
  if (req.get_header_value("X-Lanling-Signature") != expected) {
    ShopRefusal("/hook: bad signature");
    res.status = 401;
    res.set_content("bad signature", "text/plain");
    return;
  }
  if (id.empty()) {
    ShopRefusal("/hook: no id");
    res.status = 400;
    res.set_content("no id", "text/plain");
    return;
  }
  {
    std::lock_guard lock(mu);
    // shop_ids is never trimmed, so an id stays a repeat even after its first delivery has left
    // the ring; repeats are still recorded, with the mark.
    const bool repeat = !shop_ids.insert(id).second;
    shop.deliveries.push_back({id, req.body, repeat});
    while (shop.deliveries.size() > options.ring_size)
      shop.deliveries.erase(shop.deliveries.begin());
  }
  res.set_content(R"({"ok":true})", "application/json");
}

void Standin::Impl::AddShopServerRoutes() {
  Route(HostRole::kShopServer, "GET", "/appHeart", Endpoint::kGatewayHeart,
        [this](auto& q, auto& s) { GatewayHeart(q, s); });
  Route(HostRole::kShopServer, "GET", "/appPush", Endpoint::kGatewayPush,
        [this](auto& q, auto& s) { GatewayPush(q, s); });
  Route(HostRole::kShopServer, "POST", "/hook", Endpoint::kWebhook,
        [this](auto& q, auto& s) { WebhookSink(q, s); });
}

ShopServerSeen Standin::ShopServer() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy taken under the lock.
  return impl_->shop;
}

void Standin::SetGatewayClockAhead(std::chrono::milliseconds ahead) {
  std::lock_guard lock(impl_->mu);
  impl_->gateway_clock_ahead = ahead;
}

void Standin::SetGatewayCallbackFails(bool fails) {
  std::lock_guard lock(impl_->mu);
  impl_->gateway_callback_fails = fails;
}

std::string Standin::GatewayAddress() const {
  return "http://" + impl_->Host(HostRole::kShopServer);
}

std::string Standin::WebhookUrl() const { return GatewayAddress() + "/hook"; }

}  // namespace lanling::standin
