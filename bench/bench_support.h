// What the payment benchmarks share: a scratch data folder and a player that stops the clock.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "payment/media_player.h"
#include "session/web_session.h"
#include "standin/standin.h"
#include "support/settings/program_paths.h"

namespace lanling::bench {

// A fresh folder that is the program's data folder while it lives.
class ScratchDir final {
 public:
  ScratchDir() {
    std::string name = (TempDirectory() / "lanling-bench-XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
    OverrideProgramDirectory(path_);
  }
  ~ScratchDir() {
    OverrideProgramDirectory({});
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Stops the clock at the play call, the moment the shop owner would start to hear the amount.
class StopwatchPlayer final : public MediaPlayer {
 public:
  using Clock = std::chrono::steady_clock;
  void PlayFile(const std::filesystem::path& path, std::function<void()> finished) override {
    played_at = Clock::now();
    benchmark::DoNotOptimize(path.c_str());
    finished();
  }
  std::atomic<Clock::time_point> played_at{};
};

// Signs `session` in as a login would leave it, with the stand-in holding the same session (it
// checks every request's credentials); `web_host` is the web host to talk to.
inline void SignIn(WebSession& session, standin::Standin& standin, const std::string& web_host) {
  const std::string skey = "@crypt_3f2a9c1e_7b6d5a4c3b2a1908f7e6d5c4b3a29180";
  const std::string sid = "AbCdEf/GhIjKl+MnO";
  const std::string uin = "1234567890";
  const std::string pass_ticket = "PxTicket7";
  standin.OpenSession({skey, sid, uin, pass_ticket});
  session.Set(&SessionFields::cookies, "wxuin=" + uin + "; wxsid=" + sid);
  session.Set(&SessionFields::web_host, web_host);
  session.Set(&SessionFields::push_host, standin.Host(standin::HostRole::kPrimaryPush));
  session.Set(&SessionFields::skey, skey);
  session.Set(&SessionFields::wxsid, sid);
  session.Set(&SessionFields::wxuin, uin);
  session.Set(&SessionFields::pass_ticket, pass_ticket);
  session.Set(&SessionFields::user_name, standin.options().user_name);
  session.Set(&SessionFields::sync_key, standin.SyncKeyText());
}

}  // namespace lanling::bench
