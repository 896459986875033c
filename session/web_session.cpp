#include "session/web_session.h"

#include <utility>

#include "support/net/cookies.h"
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
  };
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
  for (int i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + RandomInRange(0, 9)));
  return digits;
}

std::string DeviceId() { return "e" + RandomDigits(15); }

}  // namespace lanling
