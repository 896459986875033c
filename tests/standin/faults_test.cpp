#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/text/text.h"
#include "tests/standin/standin_client.h"

namespace lanling::standin {
namespace {

using testing::ClientFor;
using testing::FastOptions;
using testing::Get;
using testing::Post;
using namespace std::chrono_literals;

// The defaults are a count of 1, no body and a 2000ms delay, so callers pass only what their kind
// uses (the slow case passes 50ms). Fields such as oversized_bytes keep Fault's own defaults and
// are set by the caller.
Fault MakeFault(FaultKind kind, int count = 1, std::string body = "",
                std::chrono::milliseconds delay = 2000ms) {
  Fault fault;
  fault.kind = kind;
  fault.count = count;
  fault.body = std::move(body);
  fault.delay = delay;
  return fault;
}

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_ = Standin::Start(FastOptions());
    ASSERT_NE(standin_, nullptr);
  }

  httplib::Result JsLogin() { return Get(*standin_, HostRole::kLogin, "/jslogin?appid=x"); }

  // An ordinary reply is status 200 carrying the code-200 marker; a Result with no reply at all
  // (connection failure) gives false.
  static bool IsOrdinaryJsLogin(const httplib::Result& reply) {
    return reply && reply->status == 200 &&
           reply->body.find("window.QRLogin.code = 200;") != std::string::npos;
  }

  std::unique_ptr<Standin> standin_;
};

TEST_F(FaultsTest, EachKindOfFaultOnTheWire) {
  struct Case {
    Fault fault;
    // Decides whether the faulted reply looks the way that kind should make it look; it receives
    // the raw Result, so it can test for no reply.
    std::function<bool(const httplib::Result&)> seen;
  };
  Fault oversized = MakeFault(FaultKind::kOversized);
  // 1 << 20 is 1,048,576 bytes, and the oversized check below expects exactly that many 'x'
  // characters in the body.
  oversized.oversized_bytes = 1 << 20;
  const std::vector<std::pair<const char*, Case>> cases{
      {"close", {MakeFault(FaultKind::kClose), [](auto& r) { return !r; }}},
      // Either the client notices the short body or it never gets a reply at all.
      {"reset",
       {MakeFault(FaultKind::kReset), [](auto& r) { return !r || r->body.size() < 4096; }}},
      {"500", {MakeFault(FaultKind::kStatus500), [](auto& r) { return r && r->status == 500; }}},
      {"garbage",
       {MakeFault(FaultKind::kGarbage),
        [](auto& r) {
          // Garbage still arrives as a 200, but with a non-empty body that is not the login
          // script.
          return r && r->status == 200 && r->body.find("QRLogin") == std::string::npos &&
                 !r->body.empty();
        }}},
      {"empty", {MakeFault(FaultKind::kEmptyBody), [](auto& r) { return r && r->body.empty(); }}},
      {"oversized", {oversized, [](auto& r) { return r && r->body == std::string(1 << 20, 'x'); }}},
      {"slow",
       {MakeFault(FaultKind::kSlow, 1, "", 50ms), [](auto& r) { return IsOrdinaryJsLogin(r); }}},
      {"body",
       {MakeFault(FaultKind::kBody, 1, "window.QRLogin.code = 400;"),
        [](auto& r) { return r && r->body == "window.QRLogin.code = 400;"; }}},
  };
  // Each fault has count 1, so only the first JsLogin after FailNext is faulted and the second
  // must already be ordinary.
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    // The case name must map back to the same kind, which keeps these names in step with the names
    // the control port accepts.
    EXPECT_EQ(FaultKindFromName(name), c.fault.kind);
    standin_->FailNext(Endpoint::kJsLogin, c.fault);
    EXPECT_TRUE(c.seen(JsLogin()));
    EXPECT_TRUE(IsOrdinaryJsLogin(JsLogin())) << "the fault outlived its count";
  }
}

TEST_F(FaultsTest, FaultsHitOnlyTheirEndpointAndOnlyTheNextCountRequests) {
  // Other roles do not consume the count: the home page on the primary web host is untouched, and
  // then exactly two login-script requests get 500.
  standin_->FailNext(Endpoint::kJsLogin, MakeFault(FaultKind::kStatus500, 2));
  auto home = Get(*standin_, HostRole::kPrimaryWeb, "/");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);
  for (int i = 0; i < 2; ++i) {
    auto reply = JsLogin();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
  }
  EXPECT_TRUE(IsOrdinaryJsLogin(JsLogin()));

  standin_->FailNext(Endpoint::kJsLogin, MakeFault(FaultKind::kStatus500, 5));
  // Clearing drops the five unused faults at once, so the very next request is ordinary.
  standin_->ClearFaults();
  EXPECT_TRUE(IsOrdinaryJsLogin(JsLogin()));
}

// errno of a plain connect to the role's port; 0 when it connected.
int ConnectError(const Standin& standin, HostRole role) {
  // Opens a bare TCP connection, with no HTTP, so a refused listener shows up as ECONNREFUSED
  // rather than as a failed Result.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(standin.Port(role)));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  const int result = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // errno is read right after connect and before close, which could overwrite it.
  const int error = result == 0 ? 0 : errno;
  close(fd);
  return error;
}

TEST_F(FaultsTest, RefusedClosesTheEndpointsHostUntilCleared) {
  // Twice: a port closed and opened again can be closed again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    standin_->FailNext(Endpoint::kJsLogin, MakeFault(FaultKind::kRefused));
    // A refused fault closes the listener of the endpoint's whole host, so even a plain connect is
    // turned away until the fault is cleared.
    EXPECT_EQ(ConnectError(*standin_, HostRole::kLogin), ECONNREFUSED);
    EXPECT_FALSE(JsLogin());
    // Only the faulted endpoint's host closes; the QR image host keeps accepting.
    EXPECT_EQ(ConnectError(*standin_, HostRole::kQrImage), 0);
    standin_->ClearFaults();
    EXPECT_EQ(ConnectError(*standin_, HostRole::kLogin), 0);
    EXPECT_TRUE(IsOrdinaryJsLogin(JsLogin()));
  }
}

TEST_F(FaultsTest, OfflineRefusesEveryServiceButNotTheControlPort) {
  standin_->SetOffline(true);
  // Walks every role by index from 0 to kHostRoleCount - 1. Only the control role may still
  // answer, and it is asked for its state path.
  for (int i = 0; i < kHostRoleCount; ++i) {
    const auto role = static_cast<HostRole>(i);
    SCOPED_TRACE(HostRoleName(role));
    auto reply = Get(*standin_, role, role == HostRole::kControl ? "/control/state" : "/");
    EXPECT_EQ(static_cast<bool>(reply), role == HostRole::kControl);
  }
  standin_->SetOffline(false);
  // Turning offline off reopens the services, and the login script answers normally again.
  EXPECT_TRUE(IsOrdinaryJsLogin(JsLogin()));
}

TEST_F(FaultsTest, RequestLogKeepsWhatWasSent) {
  auto reply = Post(*standin_, HostRole::kSecondaryWeb,
                    "/cgi-bin/mmwebwx-bin/webwxlogout?redirect=1&type=0&skey=@crypt_1%2F",
                    "sid=a/b+c&uin=42", "application/x-www-form-urlencoded");
  ASSERT_TRUE(reply);
  // A reply for an unknown path still counts as long as one arrives; the request must be logged
  // either way.
  ASSERT_TRUE(Get(*standin_, HostRole::kQrImage, "/no/such/path", {{"Referer", "https://x/"}}));

  const auto log = standin_->Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].role, HostRole::kSecondaryWeb);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/cgi-bin/mmwebwx-bin/webwxlogout");
  // The query is kept raw, so %2F stays encoded in both query and Param.
  EXPECT_EQ(log[0].query, "redirect=1&type=0&skey=@crypt_1%2F");
  EXPECT_EQ(log[0].Param("skey"), "@crypt_1%2F");
  EXPECT_TRUE(log[0].HasParam("type"));
  // HasParam looks only at the query: sid appears in the body, not the query.
  EXPECT_FALSE(log[0].HasParam("sid"));
  EXPECT_EQ(log[0].body, "sid=a/b+c&uin=42");
  // Header lookup ignores case (asked as content-type, sent as Content-Type), and a name that was
  // never sent as a header comes back empty.
  EXPECT_EQ(log[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(log[0].Header("REMOTE_ADDR"), "");
  EXPECT_EQ(log[1].role, HostRole::kQrImage);
  EXPECT_EQ(log[1].path, "/no/such/path");
  EXPECT_EQ(log[1].Header("Referer"), "https://x/");

  standin_->ClearRequests();
  EXPECT_TRUE(standin_->Requests().empty());
}

TEST_F(FaultsTest, WaitForRequestSeesEarlierAndLaterRequestsAndTimesOut) {
  ASSERT_TRUE(JsLogin());
  // A zero timeout still succeeds because the wait also matches requests already in the log.
  EXPECT_TRUE(standin_->WaitForRequest(PathIs("/jslogin", HostRole::kLogin), 0ms));
  // The role must match too: the same path on another role never appears, so the wait returns
  // false after 50ms.
  EXPECT_FALSE(standin_->WaitForRequest(PathIs("/jslogin", HostRole::kPrimaryWeb), 50ms));

  std::thread later([this] {
    // The delay lets the wait start before the request is sent, so this case covers a request that
    // arrives during the wait.
    std::this_thread::sleep_for(50ms);
    (void)Get(*standin_, HostRole::kProbePage, "/");
  });
  const auto seen = standin_->WaitForRequest(
      [](const RecordedRequest& r) { return r.role == HostRole::kProbePage; }, 20s);
  // Joined before the ASSERT, because returning early with a joinable std::thread would terminate
  // the process.
  later.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->path, "/");
}

TEST_F(FaultsTest, StoppingEndsHeldLongPolls) {
  Options options = FastOptions();
  options.login_poll_hold = options.sync_check_hold = 600s;
  auto held = Standin::Start(options);
  ASSERT_NE(held, nullptr);
  auto poll = std::async(std::launch::async, [&] {
    return static_cast<bool>(
        Get(*held, HostRole::kPrimaryPush, "/cgi-bin/mmwebwx-bin/synccheck?r=1"));
  });
  ASSERT_TRUE(held->WaitForRequest(PathIs("/cgi-bin/mmwebwx-bin/synccheck"), 10s));
  held.reset();  // must not wait for the ten-minute hold
  // If the future is not ready, its destructor would block on the held request anyway, so this
  // bound is the test's real check.
  EXPECT_EQ(poll.wait_for(30s), std::future_status::ready);
}

class ControlPortTest : public FaultsTest {
 protected:
  // Posts a form and parses the JSON reply. Without a reply it returns a null json, so the
  // caller's ["ok"] comparison fails instead of parsing nothing.
  nlohmann::json Control(const std::string& path, const std::string& form) {
    auto reply =
        Post(*standin_, HostRole::kControl, path, form, "application/x-www-form-urlencoded");
    EXPECT_TRUE(reply);
    return reply ? nlohmann::json::parse(reply->body) : nlohmann::json();
  }
};

TEST_F(ControlPortTest, DrivesTheSameControlsOverHttp) {
  auto page = Get(*standin_, HostRole::kControl, "/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("action=\"/control/payment\""), std::string::npos);

  // Scanning fails while no login code has been handed out yet.
  EXPECT_EQ(Control("/control/scan", "x=1")["ok"], false);
  // The uuid is the first text between double quotes in the login script. Fetching the script
  // issues the code that scan and confirm act on.
  const std::string uuid = TextBetween(JsLogin()->body, "\"", "\"");
  EXPECT_EQ(Control("/control/scan", "x=1")["ok"], true);
  EXPECT_EQ(Control("/control/confirm", "web=secondary")["ok"], true);
  EXPECT_EQ(standin_->LoginStateOf(uuid), LoginState::kConfirmed);

  const auto paid = Control("/control/payment", "layout=order&amount=3.00&order_number=77");
  EXPECT_EQ(paid["ok"], true);
  EXPECT_FALSE(paid["msg_id"].get<std::string>().empty());
  EXPECT_EQ(Control("/control/message", "type=image")["ok"], true);
  // The payment and the image message both wait in the queue, which gives 2.
  EXPECT_EQ(standin_->PendingMessages(), 2u);

  // The form names the endpoint and the kind; an unknown endpoint is rejected.
  EXPECT_EQ(Control("/control/fail", "endpoint=jslogin&kind=500&count=1")["ok"], true);
  EXPECT_EQ(Control("/control/fail", "endpoint=nowhere&kind=500")["ok"], false);
  auto failed = JsLogin();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);

  EXPECT_EQ(Control("/control/offline", "on=1")["ok"], true);
  EXPECT_FALSE(JsLogin());
  auto offline_state = Get(*standin_, HostRole::kControl, "/control/state");
  ASSERT_TRUE(offline_state);
  EXPECT_EQ(nlohmann::json::parse(offline_state->body)["offline"], true);
  EXPECT_EQ(Control("/control/offline", "on=0")["ok"], true);

  auto state = Get(*standin_, HostRole::kControl, "/control/state");
  ASSERT_TRUE(state);
  const auto json = nlohmann::json::parse(state->body);
  EXPECT_EQ(json["offline"], false);
  EXPECT_EQ(json["pending_messages"], 2);
  // The hosts object is keyed by role name, and its values match Host for the same role.
  EXPECT_EQ(json["hosts"]["login"], standin_->Host(HostRole::kLogin));

  auto requests = Get(*standin_, HostRole::kControl, "/control/requests");
  ASSERT_TRUE(requests);
  const auto log = nlohmann::json::parse(requests->body);
  ASSERT_FALSE(log.empty());
  // The control-page fetch came first, yet log[0] is the login-script request, so control-port
  // traffic does not show up in this log.
  EXPECT_EQ(log[0]["role"], "login");
  EXPECT_EQ(log[0]["path"], "/jslogin");
  EXPECT_EQ(Control("/control/clear_requests", "x=1")["ok"], true);
  EXPECT_TRUE(standin_->Requests().empty());
}

TEST_F(ControlPortTest, SetsConditionsDelaysAndTheWaysASessionEnds) {
  struct Case {
    const char* path;
    const char* form;
    bool ok;
  };
  // Unknown names, an unknown role, a negative delay and an unaccepted drop code must each return
  // ok false; the accepted forms return true.
  for (const Case& c : {
           Case{"/control/condition", "name=jpeg_qr&on=1", true},
           Case{"/control/condition", "name=no_such&on=1", false},
           Case{"/control/delay", "role=all&ms=0&jitter_ms=0", true},
           Case{"/control/delay", "role=primary_push&ms=5&jitter_ms=3", true},
           Case{"/control/delay", "role=nowhere&ms=5", false},
           Case{"/control/delay", "role=all&ms=-1", false},
           Case{"/control/drop", "code=1102", true}, Case{"/control/drop", "code=7", false},
           Case{"/control/sync_ret", "ret=0", true},
           Case{"/control/expire", "x=1", false},  // no code handed out yet
       }) {
    SCOPED_TRACE(std::string(c.path) + "?" + c.form);
    EXPECT_EQ(Control(c.path, c.form)["ok"], c.ok);
  }
  EXPECT_TRUE(standin_->ConditionOn(Condition::kJpegQr));
  auto state = Get(*standin_, HostRole::kControl, "/control/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(nlohmann::json::parse(state->body)["conditions"]["jpeg_qr"], true);

  // The dropped session answers the chosen code.
  const std::string uuid = TextBetween(JsLogin()->body, "\"", "\"");
  // Expiring the code just handed out makes the next login poll for that uuid answer 400.
  EXPECT_EQ(Control("/control/expire", "x=1")["ok"], true);
  auto poll = Get(*standin_, HostRole::kLogin, "/cgi-bin/mmwebwx-bin/login?uuid=" + uuid);
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->body, "window.code=400;");
  // The synccheck below carries the same skey, sid and uin in its query and cookie, so it is
  // matched to this session and answers with the drop code 1100.
  standin_->OpenSession({"@crypt_1", "sid", "42", "pt"});
  EXPECT_EQ(Control("/control/drop", "code=1100")["ok"], true);
  auto check = Get(*standin_, HostRole::kPrimaryPush,
                   "/cgi-bin/mmwebwx-bin/synccheck?skey=%40crypt_1&sid=sid&uin=42",
                   {{"Cookie", "wxuin=42; wxsid=sid"}});
  ASSERT_TRUE(check);
  EXPECT_NE(check->body.find("retcode:\"1100\""), std::string::npos);
}

}  // namespace
}  // namespace lanling::standin
