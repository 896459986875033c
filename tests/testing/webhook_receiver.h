// A shop's server taking signed webhook deliveries on a loopback port: it checks the signature
// (401 when it does not match), keeps each id once however often it comes, and can be told to
// fail in the ways servers fail. Linux-only, like the loopback server under it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/formats/sha256.h"
#include "tests/testing/loopback_server.h"

namespace lanling::testing {

class WebhookReceiver final {
 public:
  explicit WebhookReceiver(std::string secret) : secret_(std::move(secret)) {
    server_.SetResponder([this](const std::string& request) { return Answer(request); });
  }

  [[nodiscard]] std::string Url() const { return server_.Url("/hook"); }
  [[nodiscard]] int port() const { return server_.port(); }

  // Every signed delivery is answered with this status instead (taken only when it is 2xx).
  void SetStatus(int status) { status_ = status; }
  // Signed deliveries are taken, and then the connection is reset before any reply.
  void SetLoseReplies(bool lose) { lose_replies_ = lose; }
  // Signed deliveries are taken and answered this late.
  void SetDelay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }

  // The bodies of the ids taken, each once, in the order they first came.
  [[nodiscard]] std::vector<std::string> Bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  [[nodiscard]] std::vector<std::string> Ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  // Signed deliveries taken, repeats included.
  [[nodiscard]] int Deliveries() const { return deliveries_; }
  [[nodiscard]] int BadSignatures() const { return bad_signatures_; }
  [[nodiscard]] std::vector<std::string> Requests() const { return server_.Requests(); }

 private:
  static std::string Header(const std::string& request, std::string_view name) {
    for (const std::string& line : RequestHeadLines(request)) {
      const std::size_t colon = line.find(':');
      if (colon != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < colon && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(line[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return {};
  }

  static ScriptedReply Reply(int status, std::string_view body) {
    return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/plain\r\n" +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body)};
  }

  ScriptedReply Answer(const std::string& request) {
    const std::string body = RequestBody(request);
    const std::string expected = "sha256=" + DigestHex(HmacSha256(secret_, body));
    if (RequestHeadLines(request).front().rfind("POST ", 0) != 0) return Reply(405, "POST only");
    if (Header(request, "X-Lanling-Signature") != expected) {
      ++bad_signatures_;
      return Reply(401, "bad signature");
    }
    const std::string id = Header(request, "X-Lanling-Id");
    if (id.empty()) return Reply(400, "no id");
    const int status = status_;
    if (status / 100 == 2) Take(id, body);
    if (lose_replies_) return {.reset = true};
    return {.raw = Reply(status, "ok").raw, .delay = std::chrono::milliseconds(delay_ms_.load())};
  }

  void Take(const std::string& id, const std::string& body) {
    ++deliveries_;
    std::lock_guard lock(mutex_);
    if (seen_.insert(id).second) {
      ids_.push_back(id);
      bodies_.push_back(body);
    }
  }

  const std::string secret_;
  std::atomic<int> status_{200};
  std::atomic<bool> lose_replies_{false};
  std::atomic<std::int64_t> delay_ms_{0};
  std::atomic<int> deliveries_{0};
  std::atomic<int> bad_signatures_{0};
  mutable std::mutex mutex_;
  std::set<std::string> seen_;
  std::vector<std::string> ids_;
  std::vector<std::string> bodies_;
  LoopbackServer server_;  // last: it stops answering before the members it reads go
};

}  // namespace lanling::testing
