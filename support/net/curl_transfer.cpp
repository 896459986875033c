#include "support/net/curl_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/net/curl_system.h"
#include "support/net/http_trust.h"
#include "support/runtime/c_handle.h"
#include "support/runtime/worker_slot.h"
#include "support/text/text.h"

namespace lanling::curl {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> timeout_limit_ms{0};

using EasyHandle = std::unique_ptr<CURL, CDeleter<curl_easy_cleanup>>;
using MultiHandle = std::unique_ptr<CURLM, CDeleter<curl_multi_cleanup>>;
using ShareHandle = std::unique_ptr<CURLSH, CDeleter<curl_share_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, CDeleter<curl_slist_free_all>>;
using UrlHandle = std::unique_ptr<CURLU, CDeleter<curl_url_cleanup>>;
using CurlText = std::unique_ptr<char, CDeleter<curl_free>>;

// The easy handle must leave the multi handle before either is cleaned up.
class Attachment final {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    attached_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~Attachment() {
    if (attached_) curl_multi_remove_handle(multi_, easy_);
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  [[nodiscard]] bool attached() const { return attached_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool attached_ = false;
};

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Name lookups and TLS sessions are shared by every call of the process, so that a connection
// opened on another thread still skips the lookup and resumes its TLS session. The share is never
// cleaned up: connections kept by threads that end late may still refer to it.
class Share final {
 public:
  static CURLSH* Get() {
    static Share* const share = new Share();
    return share->handle_.get();
  }

 private:
  Share() : handle_(curl_share_init()) {
    if (!handle_) return;
    curl_share_setopt(handle_.get(), CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(handle_.get(), CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(handle_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->MutexFor(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->MutexFor(data).unlock();
  }
  std::mutex& MutexFor(curl_lock_data data) {
    const auto at = static_cast<std::size_t>(data);
    return mutexes_[at < mutexes_.size() ? at : 0];
  }

  ShareHandle handle_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Each thread keeps its connections warm in its own multi handle: calls to a host reuse the
// connection of the call before, and a thread's long poll never holds up another thread's calls.
// The sockets of those connections are listed, because curl names a reused connection to the
// pre-request callback only by its addresses.
class ThreadConnections final {
 public:
  static ThreadConnections& Get() {
    return *static_cast<ThreadConnections*>(platform::ThreadObject(
        []() -> void* { return new ThreadConnections(); },
        [](void* connections) { delete static_cast<ThreadConnections*>(connections); }));
  }

  [[nodiscard]] CURLM* multi() const { return multi_.get(); }

  // The listed socket whose ends are these ports, or CURL_SOCKET_BAD.
  [[nodiscard]] curl_socket_t Find(int local_port, int peer_port) const {
    for (const curl_socket_t socket : sockets_) {
      if (platform::LocalPort(socket) == local_port && platform::PeerPort(socket) == peer_port) {
        return socket;
      }
    }
    return CURL_SOCKET_BAD;
  }

  static int OnOpened(void* user, curl_socket_t socket, curlsocktype) {
    static_cast<ThreadConnections*>(user)->sockets_.push_back(socket);
    return CURL_SOCKOPT_OK;
  }
  static int OnClose(void* user, curl_socket_t socket) {
    std::erase(static_cast<ThreadConnections*>(user)->sockets_, socket);
    return platform::CloseSocket(socket);
  }

 private:
  ThreadConnections() : multi_(curl_multi_init()) {
    if (multi_) curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 16L);
  }

  std::vector<curl_socket_t> sockets_;
  // Declared last, so cleaned up first: its cleanup closes the listed sockets through OnClose.
  MultiHandle multi_;
};

bool IsFollowedRedirect(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// What the callbacks see of one transfer.
struct Capture {
  bool follow_redirects = true;
  bool header_only = false;
  std::size_t reply_cap = kReplyCapBytes;
  // Whether the request may go out a second time when a kept connection died under it.
  bool may_resend = false;
  std::stop_token stop;
  CURL* easy = nullptr;
  // The kept connection the request was to go on was closed by the server while it sat idle.
  bool found_closed = false;

  std::string headers;  // the header block being received, or the last one
  std::string body;
  bool in_block = false;
  long block_status = 0;
  bool block_has_location = false;
  bool final_headers_done = false;
  bool request_started = false;
  bool reply_bytes_since_request = false;
  bool over_cap = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
};

long StatusOf(std::string_view status_line) {
  // "HTTP/1.1 200 OK": the three digits after the first blank.
  const std::size_t blank = status_line.find(' ');
  if (blank == std::string_view::npos || status_line.size() < blank + 4) return 0;
  long status = 0;
  for (std::size_t i = blank + 1; i < blank + 4; ++i) {
    const char c = status_line[i];
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& capture = *static_cast<Capture*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  capture.last_activity = Clock::now();
  capture.reply_bytes_since_request = true;
  // Lines after the final block are chunked-body trailers, which belong to no header block.
  if (!capture.in_block && capture.final_headers_done) return bytes;
  if (!capture.in_block) {
    // A new status line: an interim reply or a redirect came before it.
    capture.headers.clear();
    capture.in_block = true;
    capture.block_status = StatusOf(line);
    capture.block_has_location = false;
    capture.final_headers_done = false;
  }
  if (capture.headers.size() + bytes > std::min(capture.reply_cap, kHeaderCapBytes)) {
    capture.over_cap = true;
    return 0;
  }
  capture.headers.append(line);
  if (FindText(line, "Location:", 1, true) == 1) capture.block_has_location = true;
  if (line == "\r\n" || line == "\n") {
    capture.in_block = false;
    const bool interim = capture.block_status < 200;
    const bool followed = capture.follow_redirects && IsFollowedRedirect(capture.block_status) &&
                          capture.block_has_location;
    capture.final_headers_done = !interim && !followed;
    // Nothing after this block is wanted: ending here spares waiting for a body.
    if (capture.header_only && capture.final_headers_done) return 0;
  }
  return bytes;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& capture = *static_cast<Capture*>(user);
  const std::size_t bytes = size * count;
  capture.last_activity = Clock::now();
  capture.reply_bytes_since_request = true;
  if (capture.body.size() + bytes > capture.reply_cap) {
    capture.over_cap = true;
    return 0;
  }
  capture.body.append(data, bytes);
  return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& capture = *static_cast<Capture*>(user);
  if (down != capture.last_down || up != capture.last_up) {
    capture.last_down = down;
    capture.last_up = up;
    capture.last_activity = Clock::now();
  }
  return capture.stop.stop_requested() ? 1 : 0;
}

// A kept HTTP/1.1 connection has nothing to say between replies. When a reused one is readable,
// the server has hung up (an end of stream, a reset, a TLS close_notify) or broken the protocol.
// curl 7.88 takes a pending close_notify for a live connection and writes the request into it.
bool KeptConnectionClosed(const Capture& capture, int primary_port, int local_port) {
  long new_connections = 0;
  if (curl_easy_getinfo(capture.easy, CURLINFO_NUM_CONNECTS, &new_connections) != CURLE_OK ||
      new_connections != 0) {
    return false;
  }
  const curl_socket_t socket = ThreadConnections::Get().Find(local_port, primary_port);
  if (socket == CURL_SOCKET_BAD) return false;
  return platform::HasPendingInput(socket);
}

// Called once a connection (and its TLS and proxy tunnel) is up, right before the request goes.
int OnConnected(void* user, char*, char*, int primary_port, int local_port) {
  auto& capture = *static_cast<Capture*>(user);
  // Nothing went out on it yet, so the request is not lost: the caller sends it again at once
  // on a fresh connection, whatever its verb.
  if (!capture.request_started && KeptConnectionClosed(capture, primary_port, local_port)) {
    capture.found_closed = true;
    return CURL_PREREQFUNC_ABORT;
  }
  // A second request with no reply byte in between is curl resending over a fresh connection
  // after a kept one died. The server may have acted on the first, so only a request that may
  // safely go twice goes again.
  if (capture.request_started && !capture.reply_bytes_since_request && !capture.may_resend) {
    return CURL_PREREQFUNC_ABORT;
  }
  capture.request_started = true;
  capture.reply_bytes_since_request = false;
  capture.last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(), [name](const std::string& line) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           FindText(line.substr(0, name.size()), name, 1, true) == 1;
  });
}

// curl would add Accept, Expect and, for bodies, Content-Type lines of its own; an empty
// "Name:" entry tells it not to.
HeaderList BuildHeaderList(const std::vector<std::string>& lines, bool& ok) {
  HeaderList list;
  ok = true;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
      ok = false;
      return;
    }
    static_cast<void>(list.release());
    list.reset(grown);
  };
  for (const std::string& line : lines) {
    // A CR or LF inside a line would start a header line of its own on the wire.
    if (line.find_first_of("\r\n") != std::string::npos) {
      ok = false;
      return list;
    }
    append(line);
  }
  for (const std::string name : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(lines, name)) append(name + ":");
  }
  return list;
}

bool IsHttpsUrl(std::string_view url) {
  return url.size() >= 6 && FindText(url.substr(0, 6), "https:", 1, true) == 1;
}

template <typename T>
bool Set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

bool UseProgramTrust(void* handle, const std::string& extra_ca) {
  CURL* easy = static_cast<CURL*>(handle);
  return Set(easy, CURLOPT_SSL_VERIFYPEER, 1L) && Set(easy, CURLOPT_SSL_VERIFYHOST, 2L) &&
         platform::SetTrust(easy, extra_ca);
}

namespace {

bool Configure(CURL* easy, const Request& request, curl_slist* headers, Capture& capture,
               const std::string& extra_ca) {
  bool ok =
      Set(easy, CURLOPT_URL, request.url.c_str()) && Set(easy, CURLOPT_NOSIGNAL, 1L) &&
      (Share::Get() == nullptr || Set(easy, CURLOPT_SHARE, Share::Get())) &&
      Set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
      Set(easy, CURLOPT_PROTOCOLS_STR, "http,https") &&
      // A redirect never leaves https: the URL may carry secrets meant for that host alone.
      Set(easy, CURLOPT_REDIR_PROTOCOLS_STR, IsHttpsUrl(request.url) ? "https" : "http,https") &&
      // A stop must not wait for a name lookup to finish: the resolver thread is left behind.
      Set(easy, CURLOPT_QUICK_EXIT, 1L) &&
      Set(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L) &&
      Set(easy, CURLOPT_MAXREDIRS, 10L) &&
      // An empty proxy switches off any proxy the environment names.
      Set(easy, CURLOPT_PROXY, request.proxy.empty() ? "" : ("http://" + request.proxy).c_str()) &&
      Set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && Set(easy, CURLOPT_SSL_VERIFYPEER, 1L) &&
      Set(easy, CURLOPT_SSL_VERIFYHOST, 2L) && Set(easy, CURLOPT_HTTPHEADER, headers) &&
      Set(easy, CURLOPT_HEADERFUNCTION, &OnHeader) && Set(easy, CURLOPT_HEADERDATA, &capture) &&
      Set(easy, CURLOPT_WRITEFUNCTION, &OnBody) && Set(easy, CURLOPT_WRITEDATA, &capture) &&
      Set(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress) &&
      Set(easy, CURLOPT_XFERINFODATA, &capture) && Set(easy, CURLOPT_NOPROGRESS, 0L) &&
      Set(easy, CURLOPT_PREREQFUNCTION, &OnConnected) && Set(easy, CURLOPT_PREREQDATA, &capture) &&
      Set(easy, CURLOPT_SOCKOPTFUNCTION, &ThreadConnections::OnOpened) &&
      Set(easy, CURLOPT_SOCKOPTDATA, &ThreadConnections::Get()) &&
      Set(easy, CURLOPT_CLOSESOCKETFUNCTION, &ThreadConnections::OnClose) &&
      Set(easy, CURLOPT_CLOSESOCKETDATA, &ThreadConnections::Get());
  if (ok) {
    // curl's own store cache would put the store of a kept multi handle's first connection in
    // place of ours, which follows the extra CA file.
    ok = Set(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L) && platform::SetTrust(easy, extra_ca);
  }
  if (ok && request.connect_timeout_ms > 0) {
    ok = Set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_ms));
  }
  if (ok && !request.user_name.empty() && !request.password.empty()) {
    ok = Set(easy, CURLOPT_USERNAME, request.user_name.c_str()) &&
         Set(easy, CURLOPT_PASSWORD, request.password.c_str()) &&
         Set(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  if (ok && !request.proxy_user_name.empty() && !request.proxy_password.empty()) {
    ok = Set(easy, CURLOPT_PROXYUSERNAME, request.proxy_user_name.c_str()) &&
         Set(easy, CURLOPT_PROXYPASSWORD, request.proxy_password.c_str()) &&
         Set(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  if (!ok) return false;

  // A HEAD with a body goes out as a custom verb over post fields; Drive ends it after the
  // header block, since curl would otherwise wait for the body the status line announces.
  const bool head = request.verb == "HEAD";
  if (head && !request.body) ok = Set(easy, CURLOPT_NOBODY, 1L);
  if (ok && request.body) {
    ok = Set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())) &&
         Set(easy, CURLOPT_POSTFIELDS, request.body->data());
  }
  const bool verb_implied = (request.verb == "GET" && !request.body) ||
                            (request.verb == "POST" && request.body) || (head && !request.body);
  if (ok && !verb_implied) ok = Set(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  return ok;
}

// Runs the transfer on the thread's multi handle, which a stop request can wake at once.
CURLcode Drive(CURL* easy, const Request& request, const std::stop_token& stop, Capture& capture,
               bool& cancelled) {
  CURLM* const raw_multi = ThreadConnections::Get().multi();
  if (raw_multi == nullptr) return CURLE_OUT_OF_MEMORY;
  const Attachment attachment(raw_multi, easy);
  if (!attachment.attached()) return CURLE_OUT_OF_MEMORY;
  const std::stop_callback wake(stop, [raw_multi] { curl_multi_wakeup(raw_multi); });

  constexpr std::int64_t kPollMs = 1000;
  const bool head_with_body = request.verb == "HEAD" && request.body.has_value();
  for (;;) {
    int running = 0;
    if (curl_multi_perform(raw_multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (head_with_body && capture.final_headers_done) return CURLE_OK;
    if (running == 0) break;
    if (stop.stop_requested()) {
      cancelled = true;
      return CURLE_ABORTED_BY_CALLBACK;
    }
    std::int64_t wait_ms = kPollMs;
    if (request.idle_timeout_ms > 0 && capture.request_started) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                              capture.last_activity)
                            .count();
      if (idle >= request.idle_timeout_ms) return CURLE_OPERATION_TIMEDOUT;
      wait_ms = std::min(wait_ms, request.idle_timeout_ms - idle);
    }
    if (curl_multi_poll(raw_multi, nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) {
      return CURLE_FAILED_INIT;
    }
  }
  CURLcode result = CURLE_FAILED_INIT;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(raw_multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  if (result == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) cancelled = true;
  return result;
}

// One run of the request; `found_closed` tells that it did not go out because its kept
// connection had been closed by the server.
Reply Attempt(const Request& request, const std::stop_token& stop, bool fresh_connection,
              bool& found_closed) {
  Reply reply;
  Capture capture;
  capture.follow_redirects = request.follow_redirects;
  capture.header_only = request.header_only;
  capture.reply_cap = std::min(request.reply_cap, kReplyCapBytes);
  capture.may_resend = (request.verb == "GET" || request.verb == "HEAD") && !request.body;
  capture.stop = stop;
  const std::string extra_ca = ExtraCaFile();
  bool list_ok = false;
  const HeaderList headers = BuildHeaderList(request.header_lines, list_ok);
  const EasyHandle easy(curl_easy_init());
  capture.easy = easy.get();
  if (!list_ok || !easy || !Configure(easy.get(), request, headers.get(), capture, extra_ca) ||
      !Set(easy.get(), CURLOPT_FRESH_CONNECT,
           fresh_connection || request.fresh_connection ? 1L : 0L) ||
      !Set(easy.get(), CURLOPT_FORBID_REUSE, request.fresh_connection ? 1L : 0L)) {
    return reply;
  }

  const CURLcode result = Drive(easy.get(), request, stop, capture, reply.cancelled);
  found_closed = capture.found_closed;
  // A redirect that curl chose not to follow is the reply after all.
  if (result == CURLE_OK && !capture.in_block && !capture.headers.empty()) {
    capture.final_headers_done = true;
  }
  const bool headers_were_enough =
      request.header_only && capture.final_headers_done && !reply.cancelled;
  if ((result == CURLE_OK || headers_were_enough) && !capture.over_cap) {
    reply.stage = Stage::kDone;
  } else if (!capture.request_started ||
             (result == CURLE_SEND_ERROR && !capture.final_headers_done)) {
    reply.stage = Stage::kConnect;
  } else {
    reply.stage = capture.final_headers_done ? Stage::kReadBody : Stage::kAwaitReply;
  }
  reply.over_cap = capture.over_cap;
  if (reply.over_cap || !capture.final_headers_done) return reply;
  reply.status = capture.block_status;
  reply.headers = std::move(capture.headers);
  // A reply to HEAD has no body, whatever a server sends after its header block.
  if (request.verb != "HEAD" && !request.header_only) reply.body = std::move(capture.body);
  return reply;
}

}  // namespace

void LimitTimeoutsForTesting(std::int64_t limit_ms) { timeout_limit_ms.store(limit_ms); }

Reply Perform(const Request& request) {
  const std::int64_t limit = timeout_limit_ms.load();
  const auto over = [limit](std::int64_t timeout) { return timeout == 0 || timeout > limit; };
  if (limit > 0 && (over(request.connect_timeout_ms) || over(request.idle_timeout_ms))) {
    Request limited = request;
    if (over(limited.connect_timeout_ms)) limited.connect_timeout_ms = limit;
    if (over(limited.idle_timeout_ms)) limited.idle_timeout_ms = limit;
    return Perform(limited);
  }
  GlobalInitOnce();
  // A call without a token of its own still ends when the worker it runs on is stopped.
  const std::stop_token stop = request.stop.stop_possible() ? request.stop : CurrentStopToken();
  Reply reply;
  if (stop.stop_requested()) {
    reply.stage = Stage::kConnect;
    reply.cancelled = true;
    return reply;
  }

  bool found_closed = false;
  reply = Attempt(request, stop, false, found_closed);
  if (found_closed && !reply.cancelled) reply = Attempt(request, stop, true, found_closed);
  return reply;
}

std::optional<std::string> SplitHttpUrl(std::string_view url) {
  GlobalInitOnce();
  const UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::string {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK) return {};
    const CurlText owned(raw);
    return owned ? std::string(owned.get()) : std::string();
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  if ((scheme != "http" && scheme != "https") || part(CURLUPART_HOST).empty()) return std::nullopt;
  std::string normal = part(CURLUPART_URL);
  if (normal.empty()) return std::nullopt;
  return normal;
}

std::vector<std::string> SplitHeaderText(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find("\r\n", begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) lines.emplace_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

void HeaderSet::Set(std::string_view name, std::string_view value) {
  if (name.empty()) return;
  std::size_t i = 0;
  while (i < names_.size() &&
         !(names_[i].size() == name.size() && FindText(names_[i], name, 1, true) == 1)) {
    ++i;
  }
  if (value.empty()) {
    if (i < names_.size()) {
      names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
  std::string line = std::string(name) + ": " + std::string(value);
  if (i < names_.size()) {
    lines_[i] = std::move(line);
  } else {
    names_.emplace_back(name);
    lines_.push_back(std::move(line));
  }
}

void HeaderSet::SetLine(std::string_view line) { Set(HeaderName(line), HeaderValue(line)); }

}  // namespace lanling::curl
