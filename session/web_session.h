// The one signed-in web-protocol session of a run, with one method per protocol step.
//
// Several threads share it (the refreshing thread, the login-poll, session-init and sync workers,
// and whoever signs out). Every field read is a copy and every write replaces the field, both
// under one lock; no lock is held while a request is in flight. A request sends the cookie text
// as it stood when the request began and merges the reply's cookies into the text current when
// the reply arrives, so two overlapping requests both keep their cookies.
#pragma once

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "payment/web_message.h"
#include "support/net/http_fetch.h"
#include "support/settings/installation_settings.h"

namespace lanling {

// The six hosts of the web protocol and the web client's application id.
struct SessionHosts {
  std::string primary_web;
  std::string secondary_web;
  std::string login;
  std::string qr_image;
  std::string primary_push;
  std::string secondary_push;
  std::string app_id;
  std::string desktop_extspam;  // the desktop client's "extspam" header

  [[nodiscard]] static SessionHosts From(const InstallationSettings& settings);
};

// The push host for a session signed in at `web_host`: the one paired with a known web host
// (host names compare in any letter case), "webpush." and the name for any other named host, and
// the secondary push host when the login named no usable host.
[[nodiscard]] std::string PushHostFor(const SessionHosts& hosts, std::string_view web_host);
// Where a session signed in at `web_host` may check for news, most likely first and each once:
// PushHostFor, the other known push hosts, and the web host itself, which answers checks too.
[[nodiscard]] std::vector<std::string> SyncCheckHosts(const SessionHosts& hosts,
                                                      std::string_view web_host);

// The client version the desktop mode's ticket request names.
inline constexpr std::string_view kDesktopClientVersion = "2.0.0";

// The session's fields, all GBK text.
struct SessionFields {
  std::string cookies;
  std::string redirect_uri;
  std::string web_host;
  std::string push_host;
  std::string skey;
  std::string wxsid;
  std::string wxuin;
  std::string pass_ticket;
  std::string user_name;
  std::string nick_name;
  std::string sync_key;  // "1_700|2_705"
};

// Result codes of PollLogin.
inline constexpr int kLoginWaiting = 408;
inline constexpr int kLoginScanned = 201;
inline constexpr int kLoginConfirmed = 200;
inline constexpr int kLoginExpired = 400;  // the login host no longer knows the code
inline constexpr int kLoginUnknown = 0;

// What the ticket exchange came to. `ret` is the reply's result code as text, empty when the
// reply had none (a failed request, an error page).
struct TicketResult {
  bool ok = false;
  std::string ret;
};
// The exchange's result code for an account that may not sign in through the web client.
inline constexpr std::string_view kTicketRetWebLoginRefused = "1203";

// What a sync check found out. `retcode` is empty when the reply carried none (no network, an
// error page, garbage).
struct SyncCheckResult {
  bool session_ended = false;  // retcode 1100, 1101 or 1102
  std::optional<long long> retcode;
};

// What a sync brought besides its messages.
struct SyncResult {
  bool session_ended = false;  // BaseResponse.Ret 1100, 1101 or 1102
  bool key_advanced = false;   // a sync key other than the one sent was stored
};

class WebSession final {
 public:
  using Field = std::string SessionFields::*;

  explicit WebSession(SessionHosts hosts);
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  [[nodiscard]] const SessionHosts& hosts() const { return hosts_; }

  // Field access under the session lock: a copy out, a whole replacement in.
  [[nodiscard]] std::string Get(Field field) const;
  void Set(Field field, std::string value);
  [[nodiscard]] SessionFields Snapshot() const;

  // Login start: the home page, then jslogin, then the QR image of the new code. On success the
  // caller's uuid is replaced and the image bytes are returned; empty bytes on failure. The code
  // is asked for in desktop mode when the owner's account was found to need it (kDesktopLogin).
  [[nodiscard]] std::string FetchLoginQr(std::string& uuid);
  // Whether the newest code was asked for in desktop mode; its ticket exchange follows suit.
  [[nodiscard]] bool desktop_login() const;
  // From the next code on, sign in in desktop mode, in this run and (when sz.ini can be written)
  // in the next ones.
  void UseDesktopLogin();
  [[nodiscard]] std::string CopyCookies() const;

  // One login poll, decided by the reply's "window.code=": kLoginWaiting, kLoginScanned (avatar
  // stored), kLoginConfirmed (redirect and hosts stored), kLoginExpired or kLoginUnknown.
  [[nodiscard]] int PollLogin(std::string_view uuid, std::string& login_cookies,
                              std::string& avatar);

  // Ticket exchange after a confirmed login; ok when the four credentials are stored.
  [[nodiscard]] TicketResult ExchangeTicket();
  // The first signed-in request: nickname, user name and the first sync key (which replaces
  // whatever key the session held).
  void InitSession(std::string& nickname);

  // Asks the push host for news; sets `new_messages` from the selector unless the session ended.
  [[nodiscard]] SyncCheckResult SyncCheck(int& new_messages);
  // Fetches the new messages into `messages` (replacing its content) and advances the sync key.
  SyncResult Sync(std::vector<WebMessage>& messages);

  // Best effort: a failed sign-out changes nothing, and a stop request ends it at once.
  void Logout(std::stop_token stop = {});

 private:
  // HttpFetch with the session's cookies: sends the cookie text as it stands now and merges the
  // reply's cookies into the text current when the reply arrives.
  std::string FetchWithSessionCookies(std::string_view url, HttpFetchArgs args);

  const SessionHosts hosts_;
  mutable std::mutex mutex_;
  SessionFields fields_;
  bool desktop_login_ = false;
  bool desktop_wanted_ = false;
};

// A new device id: "e" and 15 random digits.
[[nodiscard]] std::string DeviceId();
// `count` random decimal digits; the first may be "0".
[[nodiscard]] std::string RandomDigits(int count);

}  // namespace lanling
