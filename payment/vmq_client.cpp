/*
 * Builds the monitor protocol's signed heartbeat and push addresses and sends each as a GET,
 * turning curl's outcome and the server's JSON reply into a VmqAnswer. Each address carries the
 * millisecond time t and an MD5 over its fields followed by the key as UTF-8; the push signs type,
 * price, then t. A push goes on a fresh connection, while a heartbeat may reuse one.
 */
#include "payment/vmq_client.h"

#include "payment/shop_request.h"
#include "support/formats/json_doc.h"
#include "support/formats/md5.h"
#include "support/net/curl_transfer.h"
#include "support/text/gbk.h"
#include "support/text/text.h"

namespace lanling {
namespace {

// The protocol's paths are appended to it.
std::string Base(std::string_view address) {
  std::string base = Trim(address);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return ShopServerUrl(base);
}

// PHP servers hold the key as UTF-8 text, and sign over its bytes.
std::string Sign(std::string_view fields, const VmqServer& server) {
  return Md5Hex(std::string(fields) + GbkToUtf8(server.key));
}

VmqResult Verdict(const curl::Reply& reply) {
  if (!reply.ok()) {
    // A failure while awaiting or reading the reply means the request went out and the server may
    // have acted on it; earlier failures mean it never arrived.
    const bool sent =
        reply.stage == curl::Stage::kAwaitReply || reply.stage == curl::Stage::kReadBody;
    return {sent ? VmqAnswer::kNoVerdict : VmqAnswer::kNotSent, {}};
  }
  JsonDoc doc;
  // A non-200 status, an unparseable body or a missing code leaves the server's decision unknown,
  // so it is no verdict rather than a refusal.
  if (reply.status != 200 || !doc.ParseUtf8(reply.body) || !doc.Has("code")) {
    return {VmqAnswer::kNoVerdict, {}};
  }
  const std::string message = doc.GetText("msg");
  if (doc.GetText("code") == "1") return {VmqAnswer::kTaken, message};
  static const std::string kWrongKey = "签名校验不通过"_gbk;
  static const std::string kClockSkew = "客户端时间错误"_gbk;
  static const std::string kCallbackFailed = "异步通知失败"_gbk;
  if (FindText(message, kWrongKey) != 0) return {VmqAnswer::kWrongKey, message};
  if (FindText(message, kClockSkew) != 0) return {VmqAnswer::kClockSkew, message};
  if (FindText(message, kCallbackFailed) != 0) return {VmqAnswer::kCallbackFailed, message};
  return {VmqAnswer::kRefused, message};
}

VmqResult Get(const std::string& url, bool once_only, std::stop_token stop) {
  curl::Request request = ShopServerRequest(url, std::move(stop));
  // VmqPush sets once_only because a push taken twice may mark a second order of the same amount
  // paid.
  request.fresh_connection = once_only;
  request.header_lines = {"Accept: application/json"};
  return Verdict(curl::Perform(request));
}

}  // namespace

std::string VmqHeartbeatUrl(const VmqServer& server, std::int64_t t_ms) {
  const std::string t = std::to_string(t_ms);
  return Base(server.address) + "/appHeart?t=" + t + "&sign=" + Sign(t, server);
}

std::string VmqPushUrl(const VmqServer& server, std::string_view price, std::int64_t t_ms) {
  const std::string t = std::to_string(t_ms);
  return Base(server.address) + "/appPush?t=" + t + "&type=" + std::string(kVmqWeChat) +
         "&price=" + UrlEncode(price, true) +
         "&sign=" + Sign(std::string(kVmqWeChat) + std::string(price) + t, server);
}

VmqResult VmqHeartbeat(const VmqServer& server, std::int64_t now_ms, std::stop_token stop) {
  return Get(VmqHeartbeatUrl(server, now_ms), false, std::move(stop));
}

VmqResult VmqPush(const VmqServer& server, std::string_view price, std::int64_t now_ms,
                  std::stop_token stop) {
  // A push taken twice may mark a second order of the same amount paid.
  return Get(VmqPushUrl(server, price, now_ms), true, std::move(stop));
}

}  // namespace lanling
