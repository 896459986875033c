// The state every service of the stand-in shares, and the services' handlers. Each service's
// handlers live in its own file (login_host.cpp, web_hosts.cpp, push_hosts.cpp,
// speech_services.cpp, plain_pages.cpp); the request log and the fault table in theirs; binding,
// routing and stopping in standin.cpp.
#pragma once

#include <httplib.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "standin/media.h"
#include "standin/standin.h"
#include "standin/tls_material.h"

namespace lanling::standin {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kLoopback = "127.0.0.1";
inline constexpr const char* kMmwebwx = "/cgi-bin/mmwebwx-bin/";

struct Standin::Impl {
  using Req = httplib::Request;
  using Res = httplib::Response;
  using Handler = std::function<void(const Req&, Res&)>;

  struct Code {
    LoginState state = LoginState::kWaiting;
    LoginState reported = LoginState::kWaiting;
    std::string ticket;
    HostRole web = HostRole::kPrimaryWeb;
  };

  Options options;
  TlsMaterial tls;
  std::filesystem::path ca_file;
  std::filesystem::path owned_dir;
  std::array<int, kHostRoleCount> ports{};
  std::array<std::unique_ptr<httplib::Server>, kHostRoleCount> servers;
  std::vector<std::thread> threads;
  const std::string mp3 = SilentMp3(12);

  mutable std::mutex mu;
  std::condition_variable state_cv;  // login, messages, drop, stop
  std::condition_variable log_cv;    // new recorded requests
  bool stopping = false;
  bool offline = false;
  std::mt19937_64 rng{std::random_device{}()};
  std::map<std::string, Code> codes;
  std::string latest_uuid;
  std::optional<Credentials> credentials;
  bool dropped = false;
  std::vector<std::pair<int, long long>> sync_key;
  std::vector<Json> pending;
  std::map<std::string, std::string> images;
  long long next_msg_id = 4061272347105418330LL;
  std::array<std::deque<Fault>, kEndpointCount> faults;
  std::array<std::set<HostRole>, kEndpointCount> endpoint_roles;  // filled by Route
  std::set<HostRole> refused;  // roles whose port is closed by a refused fault
  bool speech_failure = false;
  std::set<std::string> tokens;
  std::vector<std::string> spoken;
  std::vector<RecordedRequest> log;

  ~Impl() { Stop(); }

  // --- hosts, routing, lifetime (standin.cpp) ---
  std::string Host(HostRole role) const;
  bool Stopping() const;
  // Every routed request is recorded first, then meets the endpoint's pending fault.
  void Route(HostRole role, const char* method, const std::string& pattern, Endpoint endpoint,
             Handler handler);
  void AddRoutes();
  bool Bind();
  void Listen();
  void Stop();
  // Closing and reopening a role's port, for the refused fault (callers do not hold mu).
  void CloseRole(HostRole role);
  bool ReopenRole(HostRole role);

  // --- randomness (callers hold mu) ---
  std::string RandomFrom(std::string_view alphabet, int count);
  std::string Letters(int count);
  std::string Hex(int count);

  // --- request log and faults ---
  void Record(HostRole role, const Req& req);
  // Applies a pending fault; true when the fault has taken the reply over.
  bool ApplyFault(Endpoint endpoint, const Req& req, Res& res);

  // --- login host ---
  void AddLoginHostRoutes();
  void JsLogin(const Req& req, Res& res);
  std::string LoginUrl(const std::string& uuid) const;
  void QrImage(const Req& req, Res& res);
  void LoginPoll(const Req& req, Res& res);

  // --- web hosts ---
  void AddWebHostRoutes();
  void ResetSyncKey();
  Json SyncKeyJson() const;
  void HomePage(const Req& req, Res& res);
  void Ticket(const Req& req, Res& res);
  void Init(const Req& req, Res& res);
  void Sync(const Req& req, Res& res);
  void MessageImage(const Req& req, Res& res);
  void Logout(const Req& req, Res& res);

  // --- push hosts ---
  void AddPushHostRoutes();
  std::string SyncCheckReply(const char* retcode, const char* selector);
  void SyncCheck(const Req& req, Res& res);

  // --- speech services ---
  void AddSpeechRoutes();
  void SpeechToken(const Req& req, Res& res);
  void Synthesis(const Req& req, Res& res);

  // --- plain pages ---
  void AddPageRoutes();
  std::string DownloadAddress() const;
  void VersionPage(const Req& req, Res& res);
  void Download(const Req& req, Res& res);
  void IpPage(const Req& req, Res& res);
  void ProbePage(const Req& req, Res& res);
};

}  // namespace lanling::standin
