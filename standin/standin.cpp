/*
 * Runs every host role as its own httplib server on the loopback address, each with its own thread
 * pool and listening thread. Start makes the TLS material, writes the CA file, binds every role,
 * installs the routes and then the control routes, and only then starts listening. Route wraps
 * each handler so that a request is recorded, delayed for its role, and then either faulted, cut
 * while offline, or answered. The mutex mu guards stopping, offline, the delays and the request
 * log, and state_cv wakes delay waits once stopping is set. CloseRole and ReopenRole take one port
 * down and bring it back, and Stop ends everything once.
 */
#include "standin/standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <csignal>

#include "standin/connection.h"
#include "standin/control_routes.h"
#include "standin/service_state.h"

namespace lanling::standin {
namespace {

// Per-role settings: the name used by the lookups, whether the server gets the TLS certificate,
// and the size of its thread pool.
struct RoleInfo {
  HostRole role;
  const char* name;
  bool https;
  std::size_t threads;  // long-poll roles need room for held requests
};
// Entries must stay in HostRole order, because HostRoleName, IsHttps and Bind's port numbering
// index or count by the enum's value.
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
    {HostRole::kShopServer, "shop_server", false, 4},
}};

int RoleIndex(HostRole role) { return static_cast<int>(role); }

// A missing or non-numeric header gives 0, because from_chars leaves id untouched on failure;
// callers treat 0 as "no id".
std::uint64_t RequestId(const httplib::Request& req) {
  const std::string text = req.get_header_value(kRequestIdHeader);
  std::uint64_t id = 0;
  std::from_chars(text.data(), text.data() + text.size(), id);
  return id;
}

// An ephemeral loopback port. Its digits may read like poll codes ("408", "201"): the port shows
// up in the confirmed-login reply, and a client must read the code and nothing else.
int PickPort() {
  // Binding to port 0 makes the kernel choose a port, which is read back and freed when the socket
  // is closed; 0 is returned on any failure, and Bind gives up on it.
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
  return port;
}

// Names must stay in Condition order, since ConditionName indexes by the enum's value and
// ConditionFromName turns the index back into it.
constexpr std::array<const char*, kConditionCount> kConditionNames{
    "digits",      "encoded_pass_ticket", "cookie_attributes", "jpeg_qr",
    "ticket_1203", "checked_hosts",       "ticket_once",       "plain_1203"};

}  // namespace

const char* ConditionName(Condition condition) {
  return kConditionNames[static_cast<std::size_t>(condition)];
}

std::optional<Condition> ConditionFromName(std::string_view name) {
  for (std::size_t i = 0; i < kConditionNames.size(); ++i) {
    if (name == kConditionNames[i]) return static_cast<Condition>(i);
  }
  return std::nullopt;
}

const char* HostRoleName(HostRole role) { return kRoles[static_cast<std::size_t>(role)].name; }
std::optional<HostRole> HostRoleFromName(std::string_view name) {
  for (const RoleInfo& info : kRoles) {
    if (name == info.name) return info.role;
  }
  return std::nullopt;
}

bool IsHttps(HostRole role) { return kRoles[static_cast<std::size_t>(role)].https; }

std::string Standin::Impl::Host(HostRole role) const {
  return options.host_name + ":" + std::to_string(ports[static_cast<std::size_t>(role)]);
}

bool Standin::Impl::Stopping() const {
  std::lock_guard lock(mu);
  return stopping;
}

// The alphabet must not be empty; draws come from the shared rng, and the caller holds mu where
// one is needed.
std::string Standin::Impl::RandomFrom(std::string_view alphabet, int count) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (int i = 0; i < count; ++i) out += alphabet[pick(rng)];
  return out;
}

std::string Standin::Impl::Letters(int count) {
  return RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", count);
}

std::string Standin::Impl::Hex(int count) { return RandomFrom("0123456789abcdef", count); }

// With digits on, count 10 gives "408" plus 4 random characters plus "201". Below 6, count-6 is
// negative, so nothing random is drawn and the cut leaves a prefix: count 4 gives "4082".
std::string Standin::Impl::CodeText(int count) {
  if (!conditions[static_cast<std::size_t>(Condition::kDigitsInCodes)]) return Letters(count);
  const std::string text = "408" + RandomFrom("0123456789ABCDEFabcdef", count - 6) + "201";
  return text.substr(0, static_cast<std::size_t>(count));
}

// Waits fixed plus a uniform 0..jitter ms, so fixed 100 and jitter 50 give 100 to 150 ms. wait_for
// releases mu while waiting and returns early once Stop sets stopping.
void Standin::Impl::WaitDelay(HostRole role) {
  std::unique_lock lock(mu);
  const Delay delay = options.delays[static_cast<std::size_t>(role)];
  if (delay.fixed.count() <= 0 && delay.jitter.count() <= 0) return;
  auto wait = delay.fixed;
  if (delay.jitter.count() > 0) {
    std::uniform_int_distribution<long long> pick(0, delay.jitter.count());
    wait += std::chrono::milliseconds(pick(rng));
  }
  state_cv.wait_for(lock, wait, [this] { return stopping; });
}

// Every route of the service hosts goes through here. The endpoint's role is noted in
// endpoint_roles, and the handler is registered for GET, POST or both ("ANY").
void Standin::Impl::Route(HostRole role, const char* method, const std::string& pattern,
                          std::optional<Endpoint> endpoint, Handler handler) {
  if (endpoint) endpoint_roles[static_cast<std::size_t>(*endpoint)].insert(role);
  auto wrapped = [this, role, endpoint, handler = std::move(handler)](const Req& req, Res& res) {
    Record(role, req, RequestId(req));
    WaitDelay(role);
    std::chrono::milliseconds hold{0};
    // The shop's server takes a request before its reply is lost; the web hosts do not.
    const bool takes_first = role == HostRole::kShopServer;
    // An endpoint route lets ApplyFault decide, and may get back a hold; a route without an
    // endpoint only checks for offline. A true result means the reply is already settled, so the
    // handler is skipped.
    if (endpoint ? ApplyFault(*endpoint, req, res, hold, takes_first ? handler : Handler())
                 : CutWhenOffline(req, res)) {
      return;
    }
    handler(req, res);
    // A hold set by the fault is served after the ordinary reply has been made.
    if (hold > hold.zero()) HoldReply(hold);
  };
  httplib::Server& server = *servers[static_cast<std::size_t>(role)];
  const std::string_view verb(method);
  if (verb == "GET" || verb == "ANY") server.Get(pattern, wrapped);
  if (verb == "POST" || verb == "ANY") server.Post(pattern, wrapped);
}

// The offline flag is read under mu, but the connection is killed after releasing it.
bool Standin::Impl::CutWhenOffline(const Req& req, Res& res) {
  {
    std::lock_guard lock(mu);
    if (!offline) return false;
  }
  KillConnection(SocketOf(req), false);
  res.status = 503;
  return true;
}

void Standin::Impl::AddRoutes() {
  AddLoginHostRoutes();
  AddWebHostRoutes();
  AddPushHostRoutes();
  AddSpeechRoutes();
  AddPageRoutes();
  AddShopServerRoutes();

  // Unknown paths and malformed requests end in the error handler, so they are recorded as well;
  // the control port is left out.
  for (const RoleInfo& info : kRoles) {
    if (info.role == HostRole::kControl) continue;
    // Refused requests (unknown paths, malformed requests) are received requests too; they
    // answer their refusal (or nothing when offline).
    servers[static_cast<std::size_t>(info.role)]->set_error_handler(
        [this, role = info.role](const Req& req, Res& res) {
          const std::uint64_t id = RequestId(req);
          {
            std::lock_guard lock(mu);
            // A request that a handler already recorded under its id is not recorded twice; one
            // without an id (0) is always recorded, with its refusal status.
            if (id != 0 && Logged(id)) return;
          }
          Record(role, req, id, res.status);
          bool is_offline = false;
          {
            std::lock_guard lock(mu);
            is_offline = offline;
          }
          if (is_offline) KillConnection(SocketOf(req), false);
        });
  }
}

// Any failure aborts the whole start. With base_port 8000, the login role (index 2) gets 8002 and
// the shop server (index 12) gets 8012.
bool Standin::Impl::Bind() {
  const auto idle_ms = static_cast<int>(options.keep_alive_idle.count());
  for (const RoleInfo& info : kRoles) {
    std::unique_ptr<httplib::Server> server =
        info.https
            ? MakeServer(tls.server_cert.get(), tls.server_key.get(), options.keep_alive, idle_ms)
            : MakeServer(nullptr, nullptr, options.keep_alive, idle_ms);
    if (!server->is_valid()) return false;
    const std::size_t threads_wanted = info.threads;
    // Each role gets the pool size from kRoles; the long-poll hosts get more, because held
    // requests occupy threads.
    server->new_task_queue = [threads_wanted] { return new httplib::ThreadPool(threads_wanted); };
    // Plain SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let two
    // stand-ins share a port without noticing.
    server->set_socket_options([](int sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    bool bound = false;
    // Ephemeral ports are tried up to 20 times, since a picked port may be taken again before it
    // is bound. A fixed base port gets one attempt.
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

// Threads are created in role order, so threads[i] is the listener of role i; ReopenRole relies on
// this.
void Standin::Impl::Listen() {
  for (auto& server : servers) {
    httplib::Server* s = server.get();
    threads.emplace_back([s] { s->listen_after_bind(); });
  }
  // stop() is a no-op on a server that has not begun listening yet.
  for (auto& server : servers) {
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The listening thread of a role ends once its held requests have; the port stays ours only in
// name until ReopenRole binds it again.
void Standin::Impl::CloseRole(HostRole role) { servers[static_cast<std::size_t>(role)]->stop(); }

bool Standin::Impl::ReopenRole(HostRole role) {
  const auto index = static_cast<std::size_t>(role);
  if (threads[index].joinable()) threads[index].join();
  if (Stopping()) return false;
  httplib::Server& server = *servers[index];
  if (!server.bind_to_port(kLoopback, ports[index])) return false;
  threads[index] = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void Standin::Impl::Stop() {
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
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  threads.clear();
  if (!owned_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(owned_dir, ignored);
  }
}

Standin::Standin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Standin::~Standin() { impl_->Stop(); }

// The order matters: routes need bound servers, the control routes need the Standin object, and
// listening starts last, so no request can arrive before its route exists.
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
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string then holds the name of
    // the created folder.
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

// Taken under mu, because WaitDelay reads the delays under the same lock. An empty role writes
// every entry, the control role's included.
void Standin::SetDelay(std::optional<HostRole> role, Delay delay) {
  std::lock_guard lock(impl_->mu);
  for (int i = 0; i < kHostRoleCount; ++i) {
    if (!role || static_cast<int>(*role) == i)
      impl_->options.delays[static_cast<std::size_t>(i)] = delay;
  }
}

int Standin::Port(HostRole role) const { return impl_->ports[static_cast<std::size_t>(role)]; }
std::string Standin::Host(HostRole role) const { return impl_->Host(role); }
const std::filesystem::path& Standin::CaFile() const { return impl_->ca_file; }
const Options& Standin::options() const { return impl_->options; }

}  // namespace lanling::standin
