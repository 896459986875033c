// A shop's payment gateway as the monitor protocol's servers behave, on a loopback port: signed
// heartbeats and pushes, the ±50 s clock rule, and the three refusals. What it took is kept for
// the tests to compare. Linux-only, like the loopback server under it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/formats/md5.h"
#include "tests/testing/loopback_server.h"

namespace lanling::testing {

class VmqReceiver final {
 public:
  static constexpr std::int64_t kClockToleranceMs = 50'000;

  // `port` 0 takes any free one; a receiver made again on the same port is the same server back
  // after an outage.
  explicit VmqReceiver(std::string key, int port = 0)
      : key_(std::move(key)), server_(std::nullopt, port) {
    server_.SetResponder([this](const std::string& request) { return Answer(request); });
  }

  // The address a monitor is given: scheme, host, port, no path.
  [[nodiscard]] std::string Address() const { return "http://127.0.0.1:" + std::to_string(port()); }
  [[nodiscard]] int port() const { return server_.port(); }

  // The server's own clock runs this far ahead of the real one.
  void SetClockAhead(std::chrono::milliseconds ahead) { clock_ahead_ms_ = ahead.count(); }
  // Pushes are taken and matched, and then the shop's callback fails.
  void SetCallbackFails(bool fails) { callback_fails_ = fails; }
  // Pushes are taken, and then the connection is reset before any reply.
  void SetLoseReplies(bool lose) { lose_replies_ = lose; }

  [[nodiscard]] std::vector<std::string> Taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
  }
  [[nodiscard]] int Heartbeats() const { return heartbeats_; }
  [[nodiscard]] std::size_t Requests() const { return server_.Requests().size(); }

 private:
  using Params = std::vector<std::pair<std::string, std::string>>;

  static std::string Decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out +=
            static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
        i += 2;
      } else {
        out += text[i] == '+' ? ' ' : text[i];
      }
    }
    return out;
  }

  static std::string Param(const Params& params, std::string_view name) {
    for (const auto& [key, value] : params) {
      if (key == name) return value;
    }
    return {};
  }

  static ScriptedReply Json(int code, std::string_view msg) {
    const std::string body =
        "{\"code\":" + std::to_string(code) + ",\"msg\":\"" + std::string(msg) + "\"}";
    return {"HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=utf-8\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body};
  }

  [[nodiscard]] bool ClockAgrees(const std::string& t) const {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() +
                             clock_ahead_ms_;
    return std::llabs(std::strtoll(t.c_str(), nullptr, 10) - now) <= kClockToleranceMs;
  }

  ScriptedReply Answer(const std::string& request) {
    const std::string line = RequestHeadLines(request).front();
    const std::size_t start = line.find(' ') + 1;
    const std::string target = line.substr(start, line.rfind(' ') - start);
    const std::string path = target.substr(0, target.find('?'));
    Params params;
    if (target.find('?') != std::string::npos) {
      std::string_view query = std::string_view(target).substr(target.find('?') + 1);
      while (!query.empty()) {
        const std::string_view pair = query.substr(0, query.find('&'));
        const std::size_t equals = pair.find('=');
        params.emplace_back(Decode(pair.substr(0, equals)), equals == std::string_view::npos
                                                                ? ""
                                                                : Decode(pair.substr(equals + 1)));
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
      }
    }
    const std::string t = Param(params, "t");
    if (path == "/appHeart") {
      if (Param(params, "sign") != Md5Hex(t + key_)) return Json(-1, "签名校验不通过");
      if (!ClockAgrees(t)) return Json(-1, "客户端时间错误");
      ++heartbeats_;
      return Json(1, "成功");
    }
    if (path == "/appPush") {
      const std::string type = Param(params, "type");
      const std::string price = Param(params, "price");
      if (Param(params, "sign") != Md5Hex(type + price + t + key_)) {
        return Json(-1, "签名校验不通过");
      }
      if (!ClockAgrees(t)) return Json(-1, "客户端时间错误");
      {
        std::lock_guard lock(mutex_);
        taken_.push_back(type + ":" + price);
      }
      if (lose_replies_) return {.reset = true};
      if (callback_fails_) return Json(-1, "异步通知失败");
      return Json(1, "成功");
    }
    return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
  }

  const std::string key_;
  std::atomic<std::int64_t> clock_ahead_ms_{0};
  std::atomic<bool> callback_fails_{false};
  std::atomic<bool> lose_replies_{false};
  std::atomic<int> heartbeats_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> taken_;
  LoopbackServer server_;  // last: it stops answering before the members it reads go
};

}  // namespace lanling::testing
