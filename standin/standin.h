// A local stand-in for every outside service the monitor talks to: the six web-protocol hosts,
// the speech service, the version page, the IP-location page, the connectivity probe page, and
// the shop's own server that payments are forwarded to.
// Everything listens on 127.0.0.1 only. Tests start it in-process and steer it through this
// class; a person steers it through the control port's page (see control_routes.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanling::standin {

// One listening port each. The first six and the speech token host speak HTTPS with the
// stand-in's own CA; the rest speak plain HTTP.
enum class HostRole {
  kPrimaryWeb,
  kSecondaryWeb,
  kLogin,
  kQrImage,
  kPrimaryPush,
  kSecondaryPush,
  kSpeechToken,
  kSpeechSynthesis,
  kVersionPage,
  kIpPage,
  kProbePage,
  kControl,
  kShopServer,  // the payment gateway's monitor endpoints and the webhook sink
};
inline constexpr int kHostRoleCount = 13;

[[nodiscard]] const char* HostRoleName(HostRole role);
[[nodiscard]] std::optional<HostRole> HostRoleFromName(std::string_view name);
[[nodiscard]] bool IsHttps(HostRole role);

// What a request asked for; faults are aimed at these.
enum class Endpoint {
  kHomePage,         // GET / on a web host
  kJsLogin,          // GET or POST /jslogin on the login host
  kQrImage,          // GET /qrcode/<uuid> on the QR image host
  kLoginPoll,        // GET /cgi-bin/mmwebwx-bin/login on the login host
  kTicket,           // GET /cgi-bin/mmwebwx-bin/webwxnewloginpage on a web host
  kInit,             // POST /cgi-bin/mmwebwx-bin/webwxinit
  kSyncCheck,        // GET /cgi-bin/mmwebwx-bin/synccheck on a push host
  kSync,             // POST /cgi-bin/mmwebwx-bin/webwxsync
  kMessageImage,     // GET /cgi-bin/mmwebwx-bin/webwxgetmsgimg
  kLogout,           // POST /cgi-bin/mmwebwx-bin/webwxlogout
  kSpeechToken,      // GET /oauth/2.0/token
  kSpeechSynthesis,  // GET /text2audio
  kVersionPage,      // GET or HEAD /wechatver.html
  kDownload,         // GET or HEAD the download address named by the version page
  kIpPage,           // GET / on the IP-location host
  kProbePage,        // GET / on the probe host
  kGatewayHeart,     // GET /appHeart on the shop's server
  kGatewayPush,      // GET /appPush on the shop's server
  kWebhook,          // POST /hook on the shop's server
};
inline constexpr int kEndpointCount = 19;

[[nodiscard]] const char* EndpointName(Endpoint endpoint);
[[nodiscard]] std::optional<Endpoint> EndpointFromName(std::string_view name);

// What a fault does on the wire.
enum class FaultKind {
  kClose,  // the connection is shut down before a single reply byte (client: empty reply)
  // Status line and headers promise a body; the connection dies after part of it. The shop's
  // server takes the request first, as a server whose reply is lost on the way has.
  kReset,
  kStatus500,  // "500 Internal Server Error" with a short text body
  kGarbage,    // status 200 with bytes that are no reply form of the endpoint
  kEmptyBody,  // status 200 with an empty body
  kOversized,  // status 200 with `oversized_bytes` filler bytes, streamed
  kSlow,       // the ordinary reply, made at once and sent only after `delay`
  kBody,       // status 200 with `body` instead of the ordinary reply (e.g. a refusal code)
  // The ports of the hosts serving the endpoint are closed until ClearFaults, so connecting is
  // refused (every endpoint of those hosts with it); `count` does not apply.
  kRefused,
};

[[nodiscard]] std::optional<FaultKind> FaultKindFromName(std::string_view name);

struct Fault {
  FaultKind kind = FaultKind::kClose;
  int count = 1;  // how many of the next requests of the endpoint it hits
  std::string body;
  std::chrono::milliseconds delay{2000};
  std::size_t oversized_bytes = 64u << 20;
};

// A network delay added to every request of a host before it is answered: `fixed` plus a
// uniformly drawn part of up to `jitter`.
struct Delay {
  std::chrono::milliseconds fixed{0};
  std::chrono::milliseconds jitter{0};
};

// Conditions a client must survive, each off until switched on.
enum class Condition {
  kDigitsInCodes,      // uuids, tickets and the redirect's "&scan=" hold digits, "408" and "201"
  kEncodedPassTicket,  // pass_ticket holds "%2B" and "%2F", as the service's XML carries it
  kCookieAttributes,   // Set-Cookie lines carry Domain, Expires, Secure and HttpOnly
  kJpegQr,             // the QR picture is a JPEG
  kRefuseTicket,       // the ticket exchange answers <ret>1203</ret>
  // A sync check at any host but the session's push host or web host answers retcode 1100; one
  // without the session's cookies 1102; webwxinit without them Ret 1100.
  kCheckedHosts,
  // A ticket is good for one exchange (the next answers 1203), and a login poll for a uuid that
  // is not (or no longer) handed out answers 400 at once.
  kTicketOnce,
  // The account may not sign in through the web client: only a desktop-mode exchange succeeds.
  kPlainLoginRefused,
};
inline constexpr int kConditionCount = 8;

[[nodiscard]] const char* ConditionName(Condition condition);
[[nodiscard]] std::optional<Condition> ConditionFromName(std::string_view name);

struct Options {
  // 0: every role on an ephemeral port. Otherwise role i listens on base_port + i.
  int base_port = 0;
  // The name the hosts are given by in sz.ini, redirects and cookies; they listen on 127.0.0.1
  // whatever it is. "localhost" serves a TLS client that cannot match an address (Schannel).
  std::string host_name = "127.0.0.1";
  // Where the CA certificate (PEM) is written; empty: a fresh folder under the temp directory.
  std::filesystem::path work_dir;
  // How long the long polls hold before answering "nothing new".
  std::chrono::milliseconds login_poll_hold{25000};
  std::chrono::milliseconds sync_check_hold{25000};
  // The account the phone signs in with (UTF-8).
  std::string nick_name = "岚铃小店";
  std::string user_name = "@7f3a9c1e5b2d4f6a8c0e1b3d5f7a9c2e";
  // Credentials the speech service accepts; other values get its error document.
  std::string speech_client_id = "StandinClientId012345678";
  std::string speech_client_secret = "StandinClientSecret0123456789abc";
  // What the version page announces, and whether its download address answers 200.
  std::string latest_version = "2.0.4 Beta";
  bool download_available = true;
  // How many received requests, delivered messages and spoken texts are kept (the oldest go
  // first), so that a demo can run for days.
  std::size_t ring_size = 10000;
  // Added to every request of a service host (index: HostRole; the control port ignores it).
  std::array<Delay, kHostRoleCount> delays{};
  // Connections stay open for further requests, as the real hosts keep them. Off, every
  // request has a connection of its own, so a fault never meets a kept connection that the
  // client would transparently retry on a fresh one.
  bool keep_alive = false;
  // How long a kept connection may sit idle before the host closes it.
  std::chrono::milliseconds keep_alive_idle{5000};
  // Synthesis answers the text really spoken (espeak-ng and lame) instead of silence.
  bool spoken_audio = false;
  // When set, every synthesis answer is also kept there as 001.mp3, 002.mp3, ... and listed with
  // its text in spoken.txt.
  std::filesystem::path audio_folder;
  // The shop's server: the gateway's communication key and the webhook's secret (UTF-8).
  std::string gateway_key = "StandinGatewayKey";
  std::string webhook_secret = "StandinWebhookSecret";
};

// What reached the shop's server, in arrival order.
struct ShopServerSeen {
  struct Push {
    std::string type;
    std::string price;
  };
  struct Delivery {
    std::string id;
    std::string body;     // UTF-8 JSON as sent
    bool repeat = false;  // an id taken before: acknowledged, not taken again
  };
  int heartbeats = 0;
  std::vector<Push> pushes;
  std::vector<Delivery> deliveries;
  // Requests the server refused, each as "path: reason" (a wrong signature, the clock).
  std::vector<std::string> refusals;

  // The webhook ids taken, each once, in the order they first came.
  [[nodiscard]] std::vector<std::string> WebhookIds() const;
};

// The account the payment service's notices come from.
inline constexpr const char* kPaymentAccountUserName = "@0b5e7d9f1a3c5e7b9d1f3a5c7e9b1d3f";
inline constexpr const char* kPaymentAccountNickName = "微信支付";

enum class Layout { kTimestamp, kOrderNumber };

// One payment notice as the payment service writes it. Texts are UTF-8; an empty optional line
// (remark, summary) is left out of the notice.
struct PaymentNotice {
  Layout layout = Layout::kTimestamp;
  std::string amount = "12.50";
  std::string remark;   // timestamp layout: payer's message
  std::string summary;  // timestamp layout: after "汇总："; order layout: after "截止该单，"
  std::string timestamp;      // timestamp layout; empty: the current time
  std::string order_number;   // order layout
  std::string purchase_time;  // order layout, e.g. "2018-06-12 10:40:30"
  std::string nick_name;      // order layout: the customer's nickname
};

// One message of a sync reply. Empty names default to a contact and the signed-in account.
struct Message {
  int msg_type = 1;
  std::string content;  // UTF-8, put into Content as given
  std::string from_user_name;
  std::string to_user_name;
  std::string image;  // bytes served by the message-image endpoint for this message
  std::string recommend_user_name;
  std::string recommend_nick_name;
  std::string recommend_ticket;
};

[[nodiscard]] Message TextMessage(std::string text);
[[nodiscard]] Message ImageMessage(std::string jpeg);
[[nodiscard]] Message FriendRequestMessage(std::string user_name, std::string nick_name,
                                           std::string ticket);
[[nodiscard]] Message PaymentMessage(const PaymentNotice& notice);
// The Content of a payment notice: markup escaped as character entities, the values' lines
// separated by raw "<br/>" tags and the link's parameters by "&amp;".
[[nodiscard]] std::string PaymentContent(const PaymentNotice& notice);

struct RecordedRequest {
  HostRole role = HostRole::kPrimaryWeb;
  std::string method;
  std::string path;   // as sent, not decoded
  std::string query;  // the text after "?", as sent
  // In the order the server library hands them over (sorted by name; repeated names keep
  // their order).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The reply's status when the stand-in refused the request before any handler (e.g. 400 for a
  // malformed request line, 404 for an unknown path); 0 for requests that reached a handler.
  int refused_status = 0;

  [[nodiscard]] std::string Header(std::string_view name) const;  // case-insensitive; "" if none
  [[nodiscard]] std::string Param(std::string_view name) const;   // raw value; "" if none
  [[nodiscard]] std::string DecodedParam(std::string_view name) const;  // "%XX" decoded
  [[nodiscard]] bool HasParam(std::string_view name) const;
};

enum class LoginState { kNone, kWaiting, kScanned, kConfirmed };

class Standin final {
 public:
  // Binds every role and starts serving; nullptr when a port cannot be bound or the
  // certificates cannot be made.
  [[nodiscard]] static std::unique_ptr<Standin> Start(Options options);
  ~Standin();  // stops everything; long polls end at once
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  [[nodiscard]] int Port(HostRole role) const;
  [[nodiscard]] std::string Host(HostRole role) const;  // "127.0.0.1:PORT"
  [[nodiscard]] const std::filesystem::path& CaFile() const;
  [[nodiscard]] const Options& options() const;

  // Login. Scan and confirm act on the newest code that jslogin handed out.
  [[nodiscard]] std::string LatestUuid() const;
  [[nodiscard]] LoginState LoginStateOf(const std::string& uuid) const;
  bool ScanLogin();
  // The redirect address names `web_host` (kPrimaryWeb or kSecondaryWeb).
  bool ConfirmLogin(HostRole web_host = HostRole::kPrimaryWeb);
  // The login the stand-in handed out tickets for, once exchanged.
  struct Credentials {
    std::string skey, wxsid, wxuin, pass_ticket;
  };
  [[nodiscard]] std::optional<Credentials> SessionCredentials() const;
  // Accepts `credentials` as if a login at `web_host` had just handed them out (the sync key
  // starts afresh), for tests that begin signed in.
  void OpenSession(const Credentials& credentials, HostRole web_host = HostRole::kPrimaryWeb);
  [[nodiscard]] std::string SyncKeyText() const;  // "1_700|2_705|3_650"

  // Messages wait for the next webwxsync; delivering wakes a held sync check at once. Returns
  // the MsgIds given, in order; all messages of one call go into one sync reply.
  std::vector<std::string> Deliver(std::vector<Message> messages);
  std::string DeliverPayment(const PaymentNotice& notice);
  // Delivered messages no client has acknowledged yet, by sending a sync check or sync with a
  // key past them.
  [[nodiscard]] std::size_t PendingMessages() const;

  // The session dies: every session endpoint answers as for a dead session with `retcode`
  // (1100 signed out, 1101 taken over, 1102 no longer valid) until the next ticket exchange.
  void DropSession(int retcode = 1101);
  // The newest code answers 400 to login polls from now on; false without a code.
  bool ExpireLogin();
  // While nonzero, webwxsync answers this BaseResponse.Ret with no messages and the key unchanged.
  void SetSyncRet(int ret);
  void SetCondition(Condition condition, bool on);
  [[nodiscard]] bool ConditionOn(Condition condition) const;
  // `role` empty: every service host.
  void SetDelay(std::optional<HostRole> role, Delay delay);

  void FailNext(Endpoint endpoint, Fault fault);
  void ClearFaults();
  // Offline: every service role shuts each connection before replying (the control port stays).
  void SetOffline(bool offline);
  [[nodiscard]] bool Offline() const;

  void SetSpeechFailure(bool failing);  // text2audio answers its JSON error document
  void SetLatestVersion(std::string version, bool download_available);
  [[nodiscard]] std::vector<std::string> SpokenTexts() const;  // decoded "tex", UTF-8, newest last

  // The shop's server: what it saw, and how its gateway answers. Its clock runs `ahead` of ours;
  // with `callback_fails` a push is taken and matched, and its reply says the shop's own
  // notification failed.
  [[nodiscard]] ShopServerSeen ShopServer() const;
  void SetGatewayClockAhead(std::chrono::milliseconds ahead);
  void SetGatewayCallbackFails(bool fails);
  // The address a monitor is given, and the webhook's URL.
  [[nodiscard]] std::string GatewayAddress() const;
  [[nodiscard]] std::string WebhookUrl() const;

  [[nodiscard]] std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // The first recorded request (already received or arriving before the timeout) that matches.
  [[nodiscard]] std::optional<RecordedRequest> WaitForRequest(
      const std::function<bool(const RecordedRequest&)>& matches,
      std::chrono::milliseconds timeout);

  struct Impl;

 private:
  explicit Standin(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Matches requests of one endpoint path on one role (either role when `role` is empty).
[[nodiscard]] std::function<bool(const RecordedRequest&)> PathIs(
    std::string path, std::optional<HostRole> role = std::nullopt);

}  // namespace lanling::standin
