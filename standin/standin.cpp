#include "standin/standin.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "standin/control_routes.h"
#include "standin/media.h"
#include "standin/tls_material.h"
#include "support/text/gbk.h"

namespace lanling::standin {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kMmwebwx = "/cgi-bin/mmwebwx-bin/";
constexpr const char* kContactUserName = "@c2a4e6b8d0f2a4c6e8b0d2f4a6c8e0b2";

struct RoleInfo {
  HostRole role;
  const char* name;
  bool https;
  std::size_t threads;  // long-poll roles need room for held requests
};
constexpr std::array<RoleInfo, kHostRoleCount> kRoles{{
    {HostRole::kPrimaryWeb, "primary_web", true, 6},
    {HostRole::kSecondaryWeb, "secondary_web", true, 6},
    {HostRole::kLogin, "login", true, 8},
    {HostRole::kQrImage, "qr_image", true, 3},
    {HostRole::kPrimaryPush, "primary_push", true, 8},
    {HostRole::kSecondaryPush, "secondary_push", true, 8},
    {HostRole::kSpeechToken, "speech_token", true, 3},
    {HostRole::kSpeechSynthesis, "speech_synthesis", false, 3},
    {HostRole::kVersionPage, "version_page", false, 3},
    {HostRole::kIpPage, "ip_page", false, 3},
    {HostRole::kProbePage, "probe_page", false, 4},
    {HostRole::kControl, "control", false, 4},
}};

constexpr std::array<const char*, kEndpointCount> kEndpointNames{
    "home_page",    "jslogin",  "qr_image",      "login_poll", "ticket",       "init",
    "synccheck",    "sync",     "message_image", "logout",     "speech_token", "text2audio",
    "version_page", "download", "ip_page",       "probe_page"};

constexpr std::array<const char*, 8> kFaultNames{"close", "reset",     "500",  "garbage",
                                                 "empty", "oversized", "slow", "body"};

int RoleIndex(HostRole role) { return static_cast<int>(role); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The raw value of one query parameter, undecoded; nullopt when absent.
std::optional<std::string> RawParam(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

std::string RawQuery(const httplib::Request& req) {
  const std::size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

// Looks at every descriptor of the process, some of which other threads are closing meanwhile.
// That is harmless here: a descriptor only counts when both of its ends are this live
// connection's, which no other descriptor can share. The thread checker is told so.
class FdScanScope final {
 public:
#if defined(__SANITIZE_THREAD__)
  FdScanScope() { __tsan_ignore_thread_begin(); }
  ~FdScanScope() { __tsan_ignore_thread_end(); }
#endif
};

// The socket under a request, so that faults can act on the connection itself.
int SocketOf(const httplib::Request& req) {
  if (req.ssl != nullptr) return SSL_get_fd(req.ssl);
  // Plain connections: find the descriptor whose two ends are the request's.
  [[maybe_unused]] FdScanScope scope;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in local{}, peer{};
    socklen_t local_len = sizeof(local), peer_len = sizeof(peer);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        local.sin_family != AF_INET) {
      continue;
    }
    if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Shuts the connection; the server library's own writes then fail and it closes the socket.
// With `reset` the close sends RST instead of FIN.
void KillConnection(int fd, bool reset) {
  if (fd < 0) return;
  if (reset) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  }
  shutdown(fd, SHUT_RDWR);
}

// An ephemeral loopback port whose digits cannot be mistaken for a poll code: the port shows up
// in the confirmed-login reply, which the program searches for "408" and "201" first.
int PickPort() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    inet_pton(AF_INET, kLoopback, &addr.sin_addr);
    socklen_t len = sizeof(addr);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    close(fd);
    const std::string digits = std::to_string(port);
    if (port != 0 && digits.find("408") == std::string::npos &&
        digits.find("201") == std::string::npos) {
      return port;
    }
  }
  return 0;
}

}  // namespace

const char* HostRoleName(HostRole role) { return kRoles[static_cast<std::size_t>(role)].name; }
bool IsHttps(HostRole role) { return kRoles[static_cast<std::size_t>(role)].https; }
const char* EndpointName(Endpoint endpoint) {
  return kEndpointNames[static_cast<std::size_t>(endpoint)];
}
std::optional<Endpoint> EndpointFromName(std::string_view name) {
  for (std::size_t i = 0; i < kEndpointNames.size(); ++i) {
    if (name == kEndpointNames[i]) return static_cast<Endpoint>(i);
  }
  return std::nullopt;
}
std::optional<FaultKind> FaultKindFromName(std::string_view name) {
  for (std::size_t i = 0; i < kFaultNames.size(); ++i) {
    if (name == kFaultNames[i]) return static_cast<FaultKind>(i);
  }
  return std::nullopt;
}

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}
std::string RecordedRequest::Param(std::string_view name) const {
  return RawParam(query, name).value_or("");
}
bool RecordedRequest::HasParam(std::string_view name) const {
  return RawParam(query, name).has_value();
}

std::function<bool(const RecordedRequest&)> PathIs(std::string path, std::optional<HostRole> role) {
  return [path = std::move(path), role](const RecordedRequest& r) {
    return r.path == path && (!role || r.role == *role);
  };
}

struct Standin::Impl {
  using Req = httplib::Request;
  using Res = httplib::Response;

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
  // Messages handed out by a sync reply, with the key-1 value that reply gave the client. Like
  // the real service, the sync key is a cursor: a client that asks again with an older key (its
  // reply was lost) gets them again.
  std::vector<std::pair<long long, Json>> unacknowledged;
  std::map<std::string, std::string> images;
  long long next_msg_id = 4061272347105418330LL;
  std::array<std::deque<Fault>, kEndpointCount> faults;
  bool speech_failure = false;
  std::set<std::string> tokens;
  std::vector<std::string> spoken;
  std::vector<RecordedRequest> log;

  ~Impl() { Stop(); }

  std::string Host(HostRole role) const {
    return std::string(kLoopback) + ":" + std::to_string(ports[static_cast<std::size_t>(role)]);
  }

  // --- randomness (callers hold mu) ---
  std::string RandomFrom(std::string_view alphabet, int count) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (int i = 0; i < count; ++i) out += alphabet[pick(rng)];
    return out;
  }
  std::string Letters(int count) {
    return RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", count);
  }
  std::string Hex(int count) { return RandomFrom("0123456789abcdef", count); }

  void ResetSyncKey() {
    sync_key = {{1, 700}, {2, 705}, {3, 650}};
    unacknowledged.clear();
  }

  Json SyncKeyJson() const {
    Json list = Json::array();
    for (const auto& [key, val] : sync_key) list.push_back({{"Key", key}, {"Val", val}});
    return {{"Count", sync_key.size()}, {"List", list}};
  }

  // --- recording and faults ---
  void Record(HostRole role, const Req& req) {
    RecordedRequest r;
    r.role = role;
    r.method = req.method;
    const std::size_t q = req.target.find('?');
    r.path = req.target.substr(0, q);
    r.query = RawQuery(req);
    for (const auto& [key, value] : req.headers) {
      // The server library files the peer's address among the headers; nothing sent those.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
          key == "LOCAL_PORT") {
        continue;
      }
      r.headers.emplace_back(key, value);
    }
    r.body = req.body;
    {
      std::lock_guard lock(mu);
      log.push_back(std::move(r));
    }
    log_cv.notify_all();
  }

  // Applies a pending fault; true when the fault has taken the reply over.
  bool ApplyFault(Endpoint endpoint, const Req& req, Res& res) {
    Fault fault;
    {
      std::unique_lock lock(mu);
      if (offline) {
        lock.unlock();
        KillConnection(SocketOf(req), false);
        res.status = 503;
        return true;
      }
      auto& queue = faults[static_cast<std::size_t>(endpoint)];
      if (queue.empty()) return false;
      fault = queue.front();
      if (--queue.front().count <= 0) queue.pop_front();
    }
    switch (fault.kind) {
      case FaultKind::kClose:
        KillConnection(SocketOf(req), false);
        res.status = 503;
        return true;
      case FaultKind::kReset: {
        const int fd = SocketOf(req);
        res.set_content_provider(4096, "text/plain", [fd](size_t, size_t, httplib::DataSink& sink) {
          const std::string part(512, 'x');
          sink.write(part.data(), part.size());
          KillConnection(fd, true);
          return false;
        });
        return true;
      }
      case FaultKind::kStatus500:
        res.status = 500;
        res.set_content("Internal Server Error", "text/plain");
        return true;
      case FaultKind::kGarbage:
        res.set_content(std::string("\x00\xff\xfe<<garbage>>\x01\x02 }{ \"\x7f", 22),
                        "application/octet-stream");
        return true;
      case FaultKind::kEmptyBody:
        res.set_content("", "text/plain");
        return true;
      case FaultKind::kOversized: {
        const std::size_t total = fault.oversized_bytes;
        res.set_content_provider(
            total, "text/plain", [this](size_t offset, size_t length, httplib::DataSink& sink) {
              if (Stopping()) return false;
              const std::string chunk(std::min<size_t>(length, 64 * 1024), 'x');
              (void)offset;
              return sink.write(chunk.data(), chunk.size());
            });
        return true;
      }
      case FaultKind::kSlow: {
        std::unique_lock lock(mu);
        state_cv.wait_for(lock, fault.delay, [this] { return stopping; });
        return false;
      }
      case FaultKind::kBody:
        res.set_content(fault.body, "text/plain");
        return true;
    }
    return false;
  }

  bool Stopping() const {
    std::lock_guard lock(mu);
    return stopping;
  }

  using Handler = std::function<void(const Req&, Res&)>;

  void Route(HostRole role, const char* method, const std::string& pattern, Endpoint endpoint,
             Handler handler) {
    auto wrapped = [this, role, endpoint, handler = std::move(handler)](const Req& req, Res& res) {
      Record(role, req);
      if (!ApplyFault(endpoint, req, res)) handler(req, res);
    };
    httplib::Server& server = *servers[static_cast<std::size_t>(role)];
    if (std::string_view(method) == "GET") {
      server.Get(pattern, wrapped);
    } else {
      server.Post(pattern, wrapped);
    }
  }

  // --- web protocol ---
  void HomePage(const Req&, Res& res) {
    res.set_header("Set-Cookie", "wxloadtime=" + std::to_string(std::time(nullptr)) + "; Path=/");
    res.set_header("Set-Cookie", "mm_lang=zh_CN; Path=/");
    res.set_header("Set-Cookie", "MM_WX_NOTIFY_STATE=1; Path=/");
    res.set_content(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>网页版</title>"
        "</head><body></body></html>",
        "text/html; charset=utf-8");
  }

  void JsLogin(const Req&, Res& res) {
    std::string uuid;
    {
      std::lock_guard lock(mu);
      // Letters only: the uuid comes back inside the confirmed-login reply, where digits could
      // read as a poll code.
      uuid = Letters(10) + "==";
      codes[uuid] = Code{};
      latest_uuid = uuid;
    }
    state_cv.notify_all();
    res.set_content("window.QRLogin.code = 200; window.QRLogin.uuid = \"" + uuid + "\";",
                    "application/javascript");
  }

  std::string LoginUrl(const std::string& uuid) const {
    return "https://" + Host(HostRole::kLogin) + "/l/" + uuid;
  }

  void QrImage(const Req& req, Res& res) {
    const std::string uuid = req.matches.size() > 1 ? std::string(req.matches[1]) : "";
    bool known = false;
    {
      std::lock_guard lock(mu);
      known = codes.count(uuid) != 0;
    }
    if (!known) {
      res.status = 404;
      return;
    }
    res.set_content(QrPng(LoginUrl(uuid)), "image/png");
  }

  void LoginPoll(const Req& req, Res& res) {
    const std::string uuid = RawParam(RawQuery(req), "uuid").value_or("");
    std::unique_lock lock(mu);
    const auto deadline = Clock::now() + options.login_poll_hold;
    auto it = codes.find(uuid);
    Code* code = it == codes.end() ? nullptr : &it->second;
    state_cv.wait_until(lock, deadline, [&] {
      return stopping || (code != nullptr &&
                          (code->state != code->reported || code->state == LoginState::kConfirmed));
    });
    if (code == nullptr || stopping ||
        (code->state == code->reported && code->state != LoginState::kConfirmed)) {
      res.set_content("window.code=408;", "application/javascript");
      return;
    }
    code->reported = code->state;
    if (code->state == LoginState::kScanned) {
      res.set_content("window.code=201;window.userAvatar = 'data:img/jpg;base64," +
                          Base64Encode(AvatarJpeg()) + "';",
                      "application/javascript");
      return;
    }
    const std::string uri = "https://" + Host(code->web) + kMmwebwx +
                            "webwxnewloginpage?ticket=" + code->ticket + "&uuid=" + uuid +
                            "&lang=zh_CN";
    res.set_content("window.code=200;\nwindow.redirect_uri=\"" + uri + "\";",
                    "application/javascript");
  }

  void Ticket(const Req& req, Res& res) {
    const std::string ticket = RawParam(RawQuery(req), "ticket").value_or("");
    Credentials c;
    {
      std::lock_guard lock(mu);
      const bool valid =
          !ticket.empty() && std::any_of(codes.begin(), codes.end(), [&](const auto& entry) {
            return entry.second.ticket == ticket && entry.second.state == LoginState::kConfirmed;
          });
      if (!valid) {
        res.set_content("<error><ret>1203</ret><message>当前登录环境异常。</message></error>",
                        "text/plain");
        return;
      }
      c.skey = "@crypt_" + Hex(8) + "_" + Hex(32);
      // Characters that the program must percent-encode in some requests and not in others.
      c.wxsid = Letters(6) + "/" + Letters(6) + "+" + Letters(3);
      c.wxuin = std::to_string(1000000000 + rng() % 1000000000);
      c.pass_ticket = Letters(24) + Hex(16);
      credentials = c;
      dropped = false;
      ResetSyncKey();
    }
    state_cv.notify_all();
    res.set_header("Set-Cookie", "wxuin=" + c.wxuin + "; Path=/");
    res.set_header("Set-Cookie", "wxsid=" + c.wxsid + "; Path=/");
    res.set_header("Set-Cookie", "webwx_data_ticket=gSc" + ticket + "; Path=/");
    res.set_header("Set-Cookie", "webwxuvid=" + ticket + "uv; Path=/");
    res.set_content("<error><ret>0</ret><message></message><skey>" + c.skey + "</skey><wxsid>" +
                        c.wxsid + "</wxsid><wxuin>" + c.wxuin + "</wxuin><pass_ticket>" +
                        c.pass_ticket + "</pass_ticket><isgrayscale>1</isgrayscale></error>",
                    "text/plain");
  }

  void Init(const Req&, Res& res) {
    Json reply;
    {
      std::lock_guard lock(mu);
      reply["BaseResponse"] = {{"Ret", 0}, {"ErrMsg", ""}};
      reply["Count"] = 0;
      reply["ContactList"] = Json::array();
      reply["SyncKey"] = SyncKeyJson();
      reply["User"] = {{"Uin", credentials ? std::stoll(credentials->wxuin) : 0},
                       {"UserName", options.user_name},
                       {"NickName", options.nick_name},
                       {"HeadImgUrl", "/cgi-bin/mmwebwx-bin/webwxgeticon"},
                       {"Sex", 0},
                       {"Signature", ""}};
      reply["ChatSet"] = "filehelper,";
      reply["SKey"] = credentials ? credentials->skey : "";
      reply["SystemTime"] = std::time(nullptr);
    }
    res.set_content(reply.dump(-1, ' ', false, Json::error_handler_t::replace), "text/plain");
  }

  std::string SyncCheckReply(const char* retcode, const char* selector) {
    return std::string("window.synccheck={retcode:\"") + retcode + "\",selector:\"" + selector +
           "\"}";
  }

  // The key-1 value a client sent; nullopt when it sent none (it then counts as up to date).
  static std::optional<long long> ClientCursor(std::string_view key_text) {
    if (!key_text.starts_with("1_")) return std::nullopt;
    long long value = 0;
    const char* begin = key_text.data() + 2;
    const auto [end, error] = std::from_chars(begin, key_text.data() + key_text.size(), value);
    if (error != std::errc() || end == begin) return std::nullopt;
    return value;
  }

  bool Unacknowledged(std::optional<long long> cursor) const {
    return cursor && std::any_of(unacknowledged.begin(), unacknowledged.end(),
                                 [&](const auto& entry) { return entry.first > *cursor; });
  }

  void SyncCheck(const Req& req, Res& res) {
    const auto cursor = ClientCursor(PercentDecode(RawParam(RawQuery(req), "synckey").value_or("")));
    std::unique_lock lock(mu);
    state_cv.wait_for(lock, options.sync_check_hold, [&] {
      return stopping || dropped || !pending.empty() || Unacknowledged(cursor);
    });
    if (dropped) {
      res.set_content(SyncCheckReply("1101", "0"), "application/javascript");
    } else if (!pending.empty() || Unacknowledged(cursor)) {
      res.set_content(SyncCheckReply("0", "2"), "application/javascript");
    } else {
      res.set_content(SyncCheckReply("0", "0"), "application/javascript");
    }
  }

  void Sync(const Req& req, Res& res) {
    std::optional<long long> cursor;
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_object() && body.contains("SyncKey") && body["SyncKey"].contains("List") &&
        body["SyncKey"]["List"].is_array()) {
      for (const Json& item : body["SyncKey"]["List"]) {
        if (item.value("Key", 0) == 1 && item.contains("Val") && item["Val"].is_number()) {
          cursor = item["Val"].get<long long>();
        }
      }
    }
    Json reply;
    {
      std::lock_guard lock(mu);
      Json list = Json::array();
      // A client without a key, or with the newest one, has what was handed out before.
      for (auto& [val, message] : unacknowledged) {
        if (cursor && val > *cursor) list.push_back(std::move(message));
      }
      for (auto& message : pending) list.push_back(std::move(message));
      pending.clear();
      for (auto& [key, val] : sync_key) {
        if (key <= 2) val += 1;
      }
      unacknowledged.clear();
      for (const Json& message : list) unacknowledged.emplace_back(sync_key.front().second, message);
      reply["BaseResponse"] = {{"Ret", 0}, {"ErrMsg", ""}};
      reply["AddMsgCount"] = list.size();
      reply["AddMsgList"] = std::move(list);
      reply["ModContactCount"] = 0;
      reply["ModContactList"] = Json::array();
      reply["DelContactCount"] = 0;
      reply["DelContactList"] = Json::array();
      reply["ContinueFlag"] = 0;
      reply["SyncKey"] = SyncKeyJson();
      reply["SKey"] = "";
      reply["SyncCheckKey"] = SyncKeyJson();
    }
    res.set_content(reply.dump(-1, ' ', false, Json::error_handler_t::replace), "text/plain");
  }

  void MessageImage(const Req& req, Res& res) {
    const std::string id = RawParam(RawQuery(req), "MsgID").value_or("");
    std::lock_guard lock(mu);
    const auto it = images.find(id);
    if (it == images.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "image/jpeg");
  }

  void Logout(const Req&, Res& res) {
    {
      std::lock_guard lock(mu);
      dropped = true;
    }
    state_cv.notify_all();
    res.set_content("<html><body>logout</body></html>", "text/html");
  }

  // --- speech service ---
  void SpeechToken(const Req& req, Res& res) {
    const std::string query = RawQuery(req);
    const bool ok = RawParam(query, "grant_type") == "client_credentials" &&
                    RawParam(query, "client_id") == options.speech_client_id &&
                    RawParam(query, "client_secret") == options.speech_client_secret;
    if (!ok) {
      res.status = 401;
      res.set_content(
          Json{{"error", "invalid_client"}, {"error_description", "unknown client id"}}.dump(
              -1, ' ', false, Json::error_handler_t::replace),
          "application/json");
      return;
    }
    std::string token;
    {
      std::lock_guard lock(mu);
      token = "24." + Hex(32) + "." + std::to_string(2592000) + "." +
              std::to_string(std::time(nullptr)) + ".282335-" + std::to_string(rng() % 100000000);
      tokens.insert(token);
    }
    Json reply{{"refresh_token", "25." + token.substr(3)},
               {"expires_in", 2592000},
               {"session_key", "9mzdDZXu"},
               {"access_token", token},
               {"scope", "audio_voice_assistant_get audio_tts_post public"},
               {"session_secret", ""}};
    res.set_content(reply.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  }

  void Synthesis(const Req& req, Res& res) {
    const std::string query = RawQuery(req);
    const std::string text = PercentDecode(RawParam(query, "tex").value_or(""));
    const std::string token = RawParam(query, "tok").value_or("");
    Json error;
    {
      std::lock_guard lock(mu);
      if (speech_failure) {
        error = {{"err_no", 500}, {"err_msg", "notsupport."}};
      } else if (tokens.count(token) == 0) {
        error = {{"err_no", 502}, {"err_msg", "access token invalid or no longer valid"}};
      } else if (text.empty()) {
        error = {{"err_no", 501}, {"err_msg", "param error"}};
      } else {
        spoken.push_back(text);
      }
    }
    if (!error.is_null()) {
      error["sn"] = "abcdef0123456789";
      error["idx"] = 1;
      res.set_content(error.dump(-1, ' ', false, Json::error_handler_t::replace),
                      "application/json");
      return;
    }
    res.set_content(mp3, "audio/mp3");
  }

  // --- pages ---
  std::string DownloadAddress() const {
    return "http://" + Host(HostRole::kVersionPage) + "/download/lanling-setup.zip";
  }

  void VersionPage(const Req&, Res& res) {
    std::string version;
    {
      std::lock_guard lock(mu);
      version = options.latest_version;
    }
    const std::string page =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"
        "<title>版本</title></head><body><div>最新版本：<span>" +
        version + "</span></div></br><div>下载地址：<span>" + DownloadAddress() +
        "</span></div></body></html>";
    res.set_content(Gbk(page), "text/html; charset=gbk");
  }

  void Download(const Req&, Res& res) {
    bool available = false;
    {
      std::lock_guard lock(mu);
      available = options.download_available;
    }
    if (!available) {
      res.status = 404;
      return;
    }
    // An empty zip archive: just its end-of-directory record.
    std::string zip("PK\x05\x06", 4);
    zip.append(18, '\0');
    res.set_content(zip, "application/zip");
  }

  void IpPage(const Req& req, Res& res) {
    const std::string page = "<html><body><p>您当前的IP为：<span class=\"red\">" + req.remote_addr +
                             "</span></p><p>该IP所在地为：<span>本机&nbsp;回环地址</span></p>"
                             "</body></html>";
    res.set_content(Gbk(page), "text/html; charset=gbk");
  }

  void ProbePage(const Req&, Res& res) {
    res.set_header("Cache-Control", "no-cache");
    res.set_content("<html><body>ok</body></html>", "text/html");
  }

  void AddRoutes() {
    using R = HostRole;
    using E = Endpoint;
    const std::string mm = kMmwebwx;
    for (R web : {R::kPrimaryWeb, R::kSecondaryWeb}) {
      Route(web, "GET", "/", E::kHomePage, [this](auto& q, auto& s) { HomePage(q, s); });
      Route(web, "GET", mm + "webwxnewloginpage", E::kTicket,
            [this](auto& q, auto& s) { Ticket(q, s); });
      Route(web, "POST", mm + "webwxinit", E::kInit, [this](auto& q, auto& s) { Init(q, s); });
      Route(web, "POST", mm + "webwxsync", E::kSync, [this](auto& q, auto& s) { Sync(q, s); });
      Route(web, "GET", mm + "webwxgetmsgimg", E::kMessageImage,
            [this](auto& q, auto& s) { MessageImage(q, s); });
      Route(web, "POST", mm + "webwxlogout", E::kLogout,
            [this](auto& q, auto& s) { Logout(q, s); });
    }
    Route(R::kLogin, "GET", "/jslogin", E::kJsLogin, [this](auto& q, auto& s) { JsLogin(q, s); });
    Route(R::kLogin, "GET", mm + "login", E::kLoginPoll,
          [this](auto& q, auto& s) { LoginPoll(q, s); });
    Route(R::kQrImage, "GET", "/qrcode/(.+)", E::kQrImage,
          [this](auto& q, auto& s) { QrImage(q, s); });
    for (R push : {R::kPrimaryPush, R::kSecondaryPush}) {
      Route(push, "GET", mm + "synccheck", E::kSyncCheck,
            [this](auto& q, auto& s) { SyncCheck(q, s); });
    }
    Route(R::kSpeechToken, "GET", "/oauth/2.0/token", E::kSpeechToken,
          [this](auto& q, auto& s) { SpeechToken(q, s); });
    Route(R::kSpeechToken, "POST", "/oauth/2.0/token", E::kSpeechToken,
          [this](auto& q, auto& s) { SpeechToken(q, s); });
    Route(R::kSpeechSynthesis, "GET", "/text2audio", E::kSpeechSynthesis,
          [this](auto& q, auto& s) { Synthesis(q, s); });
    Route(R::kVersionPage, "GET", "/wechatver.html", E::kVersionPage,
          [this](auto& q, auto& s) { VersionPage(q, s); });
    Route(R::kVersionPage, "GET", "/download/(.*)", E::kDownload,
          [this](auto& q, auto& s) { Download(q, s); });
    Route(R::kIpPage, "GET", "/", E::kIpPage, [this](auto& q, auto& s) { IpPage(q, s); });
    Route(R::kProbePage, "GET", "/", E::kProbePage, [this](auto& q, auto& s) { ProbePage(q, s); });

    for (const RoleInfo& info : kRoles) {
      if (info.role == R::kControl) continue;
      // Unknown paths are received requests too; they answer 404 (or nothing when offline).
      servers[static_cast<std::size_t>(info.role)]->set_error_handler(
          [this, role = info.role](const Req& req, Res& res) {
            if (res.status != 404) return;
            Record(role, req);
            bool is_offline = false;
            {
              std::lock_guard lock(mu);
              is_offline = offline;
            }
            if (is_offline) KillConnection(SocketOf(req), false);
          });
    }
  }

  bool Bind() {
    for (const RoleInfo& info : kRoles) {
      std::unique_ptr<httplib::Server> server;
      if (info.https) {
        server = std::make_unique<httplib::SSLServer>(tls.server_cert.get(), tls.server_key.get());
      } else {
        server = std::make_unique<httplib::Server>();
      }
      if (!server->is_valid()) return false;
      const std::size_t threads_wanted = info.threads;
      server->new_task_queue = [threads_wanted] { return new httplib::ThreadPool(threads_wanted); };
      // One request per connection, so that stopping never waits on an idle keep-alive.
      server->set_keep_alive_max_count(1);
      server->set_keep_alive_timeout(2);
      // Plain SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let two
      // stand-ins share a port without noticing.
      server->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      });
      bool bound = false;
      for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
        const int port =
            options.base_port > 0 ? options.base_port + RoleIndex(info.role) : PickPort();
        if (port == 0) return false;
        bound = server->bind_to_port(kLoopback, port);
        if (bound) ports[static_cast<std::size_t>(info.role)] = port;
        if (options.base_port > 0) break;
      }
      if (!bound) return false;
      servers[static_cast<std::size_t>(info.role)] = std::move(server);
    }
    return true;
  }

  void Listen() {
    for (auto& server : servers) {
      httplib::Server* s = server.get();
      threads.emplace_back([s] { s->listen_after_bind(); });
    }
    // stop() is a no-op on a server that has not begun listening yet.
    for (auto& server : servers) {
      while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      stopping = true;
    }
    state_cv.notify_all();
    log_cv.notify_all();
    for (auto& server : servers) {
      if (server) server->stop();
    }
    for (auto& thread : threads) thread.join();
    threads.clear();
    if (!owned_dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(owned_dir, ignored);
    }
  }
};

Standin::Standin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Standin::~Standin() { impl_->Stop(); }

std::unique_ptr<Standin> Standin::Start(Options options) {
  // A client that hangs up mid-reply must not kill the process that hosts the stand-in.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->ResetSyncKey();
  auto tls = MakeTlsMaterial();
  if (!tls) return nullptr;
  impl->tls = std::move(*tls);
  std::filesystem::path dir = impl->options.work_dir;
  std::error_code error;
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path(error) / "lanling-standin-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) return nullptr;
    dir = pattern;
    impl->owned_dir = dir;
  } else {
    std::filesystem::create_directories(dir, error);
    // The settings file names the CA; a relative path would depend on the reader's folder.
    dir = std::filesystem::absolute(dir, error).lexically_normal();
  }
  impl->ca_file = dir / "standin-ca.pem";
  if (!WriteCaPem(impl->tls, impl->ca_file)) return nullptr;
  if (!impl->Bind()) return nullptr;
  impl->AddRoutes();
  Impl* raw = impl.get();
  std::unique_ptr<Standin> standin(new Standin(std::move(impl)));
  AddControlRoutes(*raw->servers[static_cast<std::size_t>(HostRole::kControl)], *standin);
  raw->Listen();
  return standin;
}

int Standin::Port(HostRole role) const { return impl_->ports[static_cast<std::size_t>(role)]; }
std::string Standin::Host(HostRole role) const { return impl_->Host(role); }
const std::filesystem::path& Standin::CaFile() const { return impl_->ca_file; }
const Options& Standin::options() const { return impl_->options; }

std::string Standin::LatestUuid() const {
  std::lock_guard lock(impl_->mu);
  return impl_->latest_uuid;
}

LoginState Standin::LoginStateOf(const std::string& uuid) const {
  std::lock_guard lock(impl_->mu);
  const auto it = impl_->codes.find(uuid);
  return it == impl_->codes.end() ? LoginState::kNone : it->second.state;
}

bool Standin::ScanLogin() {
  {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->codes.find(impl_->latest_uuid);
    if (it == impl_->codes.end() || it->second.state != LoginState::kWaiting) return false;
    it->second.state = LoginState::kScanned;
  }
  impl_->state_cv.notify_all();
  return true;
}

bool Standin::ConfirmLogin(HostRole web_host) {
  if (web_host != HostRole::kPrimaryWeb && web_host != HostRole::kSecondaryWeb) return false;
  {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->codes.find(impl_->latest_uuid);
    if (it == impl_->codes.end() || it->second.state != LoginState::kScanned) return false;
    it->second.state = LoginState::kConfirmed;
    it->second.web = web_host;
    it->second.ticket = "A" + impl_->Letters(27);
  }
  impl_->state_cv.notify_all();
  return true;
}

std::optional<Standin::Credentials> Standin::SessionCredentials() const {
  std::lock_guard lock(impl_->mu);
  return impl_->credentials;
}

std::string Standin::SyncKeyText() const {
  std::lock_guard lock(impl_->mu);
  std::string text;
  for (const auto& [key, val] : impl_->sync_key) {
    if (!text.empty()) text += "|";
    text += std::to_string(key) + "_" + std::to_string(val);
  }
  return text;
}

std::vector<std::string> Standin::Deliver(std::vector<Message> messages) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(impl_->mu);
    for (Message& m : messages) {
      const std::string id = std::to_string(impl_->next_msg_id++);
      ids.push_back(id);
      const std::string from = m.from_user_name.empty() ? kContactUserName : m.from_user_name;
      const std::string to = m.to_user_name.empty() ? impl_->options.user_name : m.to_user_name;
      Json json;
      json["MsgId"] = id;
      json["FromUserName"] = from;
      json["ToUserName"] = to;
      json["MsgType"] = m.msg_type;
      json["Content"] = m.content;
      json["Status"] = 3;
      json["ImgStatus"] = m.image.empty() ? 1 : 2;
      json["CreateTime"] = std::time(nullptr);
      json["VoiceLength"] = 0;
      json["PlayLength"] = 0;
      json["FileName"] = "";
      json["FileSize"] = "";
      json["MediaId"] = "";
      json["Url"] = "";
      json["AppMsgType"] = m.msg_type == 49 ? 5 : 0;
      json["StatusNotifyCode"] = 0;
      json["StatusNotifyUserName"] = "";
      json["RecommendInfo"] = {{"UserName", m.recommend_user_name},
                               {"NickName", m.recommend_nick_name},
                               {"QQNum", 0},
                               {"Province", ""},
                               {"City", ""},
                               {"Content", ""},
                               {"Signature", ""},
                               {"Alias", ""},
                               {"Scene", m.msg_type == 37 ? 30 : 0},
                               {"VerifyFlag", 0},
                               {"AttrStatus", 0},
                               {"Sex", 0},
                               {"Ticket", m.recommend_ticket},
                               {"OpCode", m.msg_type == 37 ? 2 : 0}};
      json["ForwardFlag"] = 0;
      json["AppInfo"] = {{"AppID", ""}, {"Type", 0}};
      json["HasProductId"] = 0;
      json["Ticket"] = "";
      json["ImgHeight"] = 0;
      json["ImgWidth"] = 0;
      json["SubMsgType"] = 0;
      json["NewMsgId"] = std::stoll(id);
      json["OriContent"] = "";
      json["EncryFileName"] = "";
      if (!m.image.empty()) impl_->images[id] = m.image;
      impl_->pending.push_back(std::move(json));
    }
  }
  impl_->state_cv.notify_all();
  return ids;
}

std::string Standin::DeliverPayment(const PaymentNotice& notice) {
  return Deliver({PaymentMessage(notice)}).front();
}

std::size_t Standin::PendingMessages() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pending.size();
}

void Standin::DropSession() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->dropped = true;
  }
  impl_->state_cv.notify_all();
}

void Standin::FailNext(Endpoint endpoint, Fault fault) {
  if (fault.count <= 0) return;
  std::lock_guard lock(impl_->mu);
  impl_->faults[static_cast<std::size_t>(endpoint)].push_back(std::move(fault));
}

void Standin::ClearFaults() {
  std::lock_guard lock(impl_->mu);
  for (auto& queue : impl_->faults) queue.clear();
}

void Standin::SetOffline(bool offline) {
  std::lock_guard lock(impl_->mu);
  impl_->offline = offline;
}

void Standin::SetSpeechFailure(bool failing) {
  std::lock_guard lock(impl_->mu);
  impl_->speech_failure = failing;
}

void Standin::SetLatestVersion(std::string version, bool download_available) {
  std::lock_guard lock(impl_->mu);
  impl_->options.latest_version = std::move(version);
  impl_->options.download_available = download_available;
}

std::vector<std::string> Standin::SpokenTexts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->spoken;
}

std::vector<RecordedRequest> Standin::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

void Standin::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

std::optional<RecordedRequest> Standin::WaitForRequest(
    const std::function<bool(const RecordedRequest&)>& matches, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  const auto deadline = Clock::now() + timeout;
  std::size_t checked = 0;
  while (true) {
    for (; checked < impl_->log.size(); ++checked) {
      if (matches(impl_->log[checked])) return impl_->log[checked];
    }
    if (impl_->stopping) return std::nullopt;
    const std::size_t seen = impl_->log.size();
    if (!impl_->log_cv.wait_until(lock, deadline,
                                  [&] { return impl_->stopping || impl_->log.size() != seen; })) {
      return std::nullopt;
    }
    // A clear in between starts the scan over.
    if (impl_->log.size() < checked) checked = 0;
  }
}

}  // namespace lanling::standin
