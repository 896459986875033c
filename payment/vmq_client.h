// The client side of the payment-gateway monitor protocol the shops' self-hosted servers speak:
// a heartbeat that keeps the monitor marked online, and one push per payment, each a signed GET
// whose reply is a small JSON verdict.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

namespace lanling {

struct VmqServer {
  std::string address;  // "http://shop.example/" or without a scheme; a trailing "/" is dropped
  std::string key;      // the communication key both ends know (GBK, as sz.ini holds it)
};

// What became of one request.
enum class VmqAnswer {
  kTaken,           // code 1
  kWrongKey,        // the signature did not check out: the key differs
  kClockSkew,       // the two clocks differ by more than the server allows
  kCallbackFailed,  // the payment was taken and matched; only the server's own callback failed
  kRefused,         // any other refusal
  kNotSent,         // the request never reached the server: no connection
  kNoVerdict,       // the request went out, and no verdict came back
};

struct VmqResult {
  VmqAnswer answer = VmqAnswer::kNotSent;
  std::string message;  // the server's msg (GBK), for telling the owner
};

// WeChat in the protocol's numbering.
inline constexpr std::string_view kVmqWeChat = "1";

// The request addresses at time `t_ms` (milliseconds since the epoch, as the clock says).
[[nodiscard]] std::string VmqHeartbeatUrl(const VmqServer& server, std::int64_t t_ms);
[[nodiscard]] std::string VmqPushUrl(const VmqServer& server, std::string_view price,
                                     std::int64_t t_ms);

[[nodiscard]] VmqResult VmqHeartbeat(const VmqServer& server, std::int64_t now_ms,
                                     std::stop_token stop = {});
// `price` as the notice gives it ("12.50"): the server matches it against its open orders.
[[nodiscard]] VmqResult VmqPush(const VmqServer& server, std::string_view price,
                                std::int64_t now_ms, std::stop_token stop = {});

}  // namespace lanling
