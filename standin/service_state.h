// The state every service of the stand-in shares, and the services' handlers. Each service's
// handlers live in its own file (login_host.cpp, web_hosts.cpp, push_hosts.cpp,
// speech_services.cpp, plain_pages.cpp); the request log and the fault table in theirs; binding,
// routing and stopping in standin.cpp.
#pragma once

#include <httplib.h>

#include <array>
#include <condition_variable>
#include <cstdint>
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
    bool expired = false;
    bool desktop = false;    // asked for with "mod=desktop" in its redirect_uri
    bool exchanged = false;  // its ticket has signed a session in
  };
  // A delivered message with its place in the sync-key cursor.
  struct StoredMessage {
    long long seq = 0;
    Json json;
  };
  struct LogEntry {
    std::uint64_t id = 0;  // the request's serial; 0 for requests refused before it was given
    RecordedRequest request;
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
  std::deque<std::string> code_order;  // the codes' uuids, oldest first, for the ring
  std::string latest_uuid;
  std::optional<Credentials> credentials;
  HostRole session_web = HostRole::kPrimaryWeb;  // the web host the session signed in at
  bool dropped = false;
  int drop_code = 1101;
  std::array<bool, kConditionCount> conditions{};
  int sync_ret = 0;
  // Like the real service, the sync key is a cursor: key 1 is the seq of the newest message the
  // client has been handed. A client that asks again with an older key (its reply was lost) gets
  // the messages after it again; a key never handed out in this session is refused.
  std::deque<StoredMessage> messages;  // the last options.ring_size, oldest first
  long long last_seq = 700;            // seq of the newest message delivered
  long long acked = 700;               // newest seq a client has acknowledged
  long long handed_out = 700;          // newest seq any sync reply has handed out
  long long session_first_key = 700;   // key 1 handed out by this session's init
  long long issued_key = 700;          // newest key 1 handed out in this session
  std::map<std::string, std::string> images;
  long long next_msg_id = 4061272347105418330LL;
  std::array<std::deque<Fault>, kEndpointCount> faults;
  std::array<std::set<HostRole>, kEndpointCount> endpoint_roles;  // filled by Route
  std::set<HostRole> refused;  // roles whose port is closed by a refused fault
  bool speech_failure = false;
  std::set<std::string> tokens;
  std::deque<std::string> spoken;
  ShopServerSeen shop;
  std::set<std::string> shop_ids;
  std::chrono::milliseconds gateway_clock_ahead{0};
  bool gateway_callback_fails = false;
  std::deque<LogEntry> log;
  std::uint64_t logged_total = 0;  // requests ever logged; the ring holds the last ones

  ~Impl() { Stop(); }

  // --- hosts, routing, lifetime (standin.cpp) ---
  std::string Host(HostRole role) const;
  bool Stopping() const;
  // Every routed request is recorded first, then meets the endpoint's pending fault.
  // `endpoint` empty: the request cannot be aimed at by faults.
  void Route(HostRole role, const char* method, const std::string& pattern,
             std::optional<Endpoint> endpoint, Handler handler);
  // Holds a request for the host's injected network delay; false when stopping cut it short.
  void WaitDelay(HostRole role);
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
  // Letters, or with kDigitsInCodes letters and digits holding "408" and "201".
  std::string CodeText(int count);
  std::string Hex(int count);

  // --- request log and faults ---
  // Logs a request; `refused_status` for requests no handler saw. `id` 0: none was given.
  void Record(HostRole role, const Req& req, std::uint64_t id, int refused_status = 0);
  bool Logged(std::uint64_t id) const;  // callers hold mu
  // Applies a pending fault; true when the fault has taken the reply over. A slow reply is made
  // at once and held for `hold` before it is sent. `take` (may be empty) runs before a reset
  // cuts the reply.
  bool ApplyFault(Endpoint endpoint, const Req& req, Res& res, std::chrono::milliseconds& hold,
                  const Handler& take = {});
  // Holds a reply for `hold`, or until the stand-in stops.
  void HoldReply(std::chrono::milliseconds hold);
  // For requests faults cannot aim at: only the offline switch; true when it cut the reply.
  bool CutWhenOffline(const Req& req, Res& res);

  // --- login host ---
  void AddLoginHostRoutes();
  void JsLogin(const Req& req, Res& res);
  std::string LoginUrl(const std::string& uuid) const;
  void QrImage(const Req& req, Res& res);
  void LoginPoll(const Req& req, Res& res);

  // --- session checks (web_hosts.cpp; callers hold mu) ---
  // Zero when the request carries this session's credentials (those of `checks`), otherwise the
  // code the real service answers: the drop's code for a dead session, 1101 for a stranger's.
  enum Check : unsigned {
    kQuerySkey = 1,
    kQuerySid = 2,
    kQueryUin = 4,
    kQueryPassTicket = 8,
    kBaseRequest = 16,
    kCookies = 32,
  };
  // `cookie_refusal`: the code when the credentials are right and only the cookies are not.
  int SessionRefusal(const Req& req, unsigned checks, int cookie_refusal = 1101) const;
  // Answers the refusal itself when SessionRefusal finds one; true then.
  bool RefusedSession(const Req& req, Res& res, unsigned checks, int cookie_refusal = 1101) const;
  bool ConditionOn(Condition condition) const {  // callers hold mu
    return conditions[static_cast<std::size_t>(condition)];
  }
  // The cookie as set on a reply to `req`.
  std::string CookieLines(const Req& req, const std::string& name, const std::string& value) const;
  void SetCookie(const Req& req, Res& res, const std::string& name, const std::string& value) const;

  // --- web hosts ---
  void AddWebHostRoutes();
  void ResetSyncKey();
  Json SyncKeyJson(long long key) const;
  std::string SyncKeyText(long long key) const;
  // Key 1 of a sync key as the client sent it; nullopt when malformed or never handed out.
  std::optional<long long> KnownKey(std::string_view key_text) const;
  std::optional<long long> KnownKeyOfList(const Json& sync_key) const;
  bool NewsAfter(long long key) const;
  Json ContactJson(const std::string& user_name) const;
  void StatusNotify(const Req& req, Res& res);
  void GetContact(const Req& req, Res& res);
  void BatchGetContact(const Req& req, Res& res);
  void SendMsg(const Req& req, Res& res);
  void HomePage(const Req& req, Res& res);
  void Ticket(const Req& req, Res& res);
  void Init(const Req& req, Res& res);
  void Sync(const Req& req, Res& res);
  void MessageImage(const Req& req, Res& res);
  void Logout(const Req& req, Res& res);

  // --- push hosts ---
  void AddPushHostRoutes();
  std::string SyncCheckReply(const char* retcode, const char* selector);
  // `role`: the host the check came to, a push host or a web host.
  void SyncCheck(HostRole role, const Req& req, Res& res);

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

  // --- the shop's server (shop_server.cpp) ---
  void AddShopServerRoutes();
  // The gateway's verdict as its JSON reply; true when the request was taken.
  bool GatewayReply(Res& res, int code, const char* msg);
  // Whether `t` (ms) is within the gateway's ±50 s of its own clock.
  bool GatewayClockAgrees(std::string_view t) const;
  void GatewayHeart(const Req& req, Res& res);
  void GatewayPush(const Req& req, Res& res);
  void WebhookSink(const Req& req, Res& res);
  void ShopRefusal(std::string what);  // callers do not hold mu
};

}  // namespace lanling::standin
