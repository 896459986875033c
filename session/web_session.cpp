/*
 * Builds the host set from the installation settings, chooses where news checks go for a given web
 * host, and guards the session fields and cookie text with one mutex. Field access copies under
 * that lock. FetchWithSessionCookies sends a cookie copy taken before HttpFetch and merges the
 * returned cookies afterward, so the lock is never held across the network call.
 */
#include "session/web_session.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "support/net/cookies.h"
#include "support/settings/settings_keys.h"
#include "support/text/text.h"

namespace lanling {

SessionHosts SessionHosts::From(const InstallationSettings& settings) {
  return SessionHosts{
      .primary_web = settings.web_host,
      .secondary_web = settings.web_host2,
      .login = settings.login_host,
      .qr_image = settings.qr_host,
      .primary_push = settings.push_host,
      .secondary_push = settings.push_host2,
      .app_id = settings.app_id,
      .desktop_extspam = settings.desktop_extspam,
  };
}

namespace {

// Compares ASCII letters without regard to case. The lengths must match first, so "A.b" equals
// "a.B" but not "a.b.".
bool SameHostName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A host name of the service's kind: letters somewhere, no port, no address literal.
bool IsHostName(std::string_view host) {
  // Rejects empty text and any text that holds a port colon, brackets, a slash, '@' or a space.
  if (host.empty() || host.find_first_of(":[]/@ ") != std::string_view::npos) return false;
  return std::any_of(host.begin(), host.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string PushHostFor(const SessionHosts& hosts, std::string_view web_host) {
  if (SameHostName(web_host, hosts.primary_web)) return hosts.primary_push;
  if (SameHostName(web_host, hosts.secondary_web)) return hosts.secondary_push;
  // Every web host of the service has its push host under the same name.
  if (IsHostName(web_host)) return "webpush." + std::string(web_host);
  // Empty, numeric or malformed web hosts fall back to the secondary push host. A named host such
  // as "wx9.abc.host" would instead give "webpush.wx9.abc.host" above.
  return hosts.secondary_push;
}

std::vector<std::string> SyncCheckHosts(const SessionHosts& hosts, std::string_view web_host) {
  std::vector<std::string> found;
  // The order of this list sets the try order. A host equal to an earlier one in any letter case
  // is dropped, and empty settings are skipped, so there are at most four entries.
  for (std::string host : {PushHostFor(hosts, web_host), hosts.primary_push, hosts.secondary_push,
                           std::string(web_host)}) {
    if (host.empty()) continue;
    if (std::none_of(found.begin(), found.end(),
                     [&](const std::string& seen) { return SameHostName(seen, host); })) {
      found.push_back(std::move(host));
    }
  }
  return found;
}

WebSession::WebSession(SessionHosts hosts) : hosts_(std::move(hosts)) {}

std::string WebSession::Get(Field field) const {
  std::lock_guard lock(mutex_);
  return fields_.*field;
}

void WebSession::Set(Field field, std::string value) {
  std::lock_guard lock(mutex_);
  fields_.*field = std::move(value);
}

SessionFields WebSession::Snapshot() const {
  std::lock_guard lock(mutex_);
  return fields_;
}

std::string WebSession::CopyCookies() const { return Get(&SessionFields::cookies); }

bool WebSession::desktop_login() const {
  std::lock_guard lock(mutex_);
  return desktop_login_;
}

void WebSession::UseDesktopLogin() {
  {
    std::lock_guard lock(mutex_);
    // Only desktop_wanted_ is set here. desktop_login_, which desktop_login() reports, is not
    // touched by this call.
    desktop_wanted_ = true;
  }
  // Unwritable settings only cost the next start one more scan.
  (void)WriteSetting(Setting::kDesktopLogin, "1");
}

std::string WebSession::FetchWithSessionCookies(std::string_view url, HttpFetchArgs args) {
  std::string sent = CopyCookies();
  std::string returned;
  args.cookies = &sent;
  args.returned_cookies = &returned;
  std::string body = HttpFetch(url, args);
  {
    std::lock_guard lock(mutex_);
    (void)MergeCookies(fields_.cookies, returned);
  }
  return body;
}

std::string RandomDigits(int count) {
  std::string digits;
  // Each character is '0' plus a value from RandomInRange(0, 9).
  for (int i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + RandomInRange(0, 9)));
  return digits;
}

std::string DeviceId() { return "e" + RandomDigits(15); }

}  // namespace lanling
