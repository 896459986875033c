// The login-side protocol steps of WebSession: code and QR image, login poll, ticket exchange and
// the first signed-in request.
#include <string>
#include <utility>

#include "payment/time_helpers.h"
#include "session/poll_replies.h"
#include "session/session_init.h"
#include "session/web_session.h"
#include "support/formats/json_doc.h"
#include "support/net/com_http_fetch.h"
#include "support/net/cookies.h"
#include "support/net/http_fetch_text.h"
#include "support/settings/settings_keys.h"
#include "support/text/text.h"

namespace lanling {
namespace {

// Path prefix shared by the login poll and the init request; the ticket exchange uses the full
// address from the poll instead.
constexpr std::string_view kMmwebwx = "/cgi-bin/mmwebwx-bin/";

// InitBody fills the bracketed placeholders with the values as given.
constexpr std::string_view kInitBodyTemplate =
    R"({"BaseRequest":{"Uin":"[wxuin]","Sid":"[wxsid]","Skey":"[skey]","DeviceID":"[deviceid]"}})";

// Every occurrence of `placeholder` in `text` becomes `value`; the inserted text is not searched
// again by this call.
void ReplaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
  std::size_t at = 0;
  // The search resumes after the inserted value, so a value that contains the placeholder is not
  // replaced again. Example: replacing "[a]" with "x[a]" in "[a]" stops at "x[a]" instead of
  // looping.
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
}

}  // namespace

// The primary web host gets a browser-like set with keep-alive, a JSON content type and a Referer
// of its root. Any other host gets the secondary host's set, with no space after the colons and a
// trailing CRLF, even when `web_host` is neither host.
std::string InitHeaderLines(const SessionHosts& hosts, std::string_view web_host) {
  if (web_host == hosts.primary_web) {
    return "Host: " + hosts.primary_web +
           "\r\nConnection: keep-alive"
           "\r\nAccept: application/json, text/plain, */*"
           "\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/51.0.2704.63 Safari/537.36"
           "\r\nContent-Type: application/json;charset=UTF-8"
           "\r\nReferer: https://" +
           hosts.primary_web + "/";
  }
  const std::string& host = hosts.secondary_web;
  return "Host:" + host + "\r\nOrigin:https://" + host + "\r\nReferer:https://" + host +
         "/?&lang=zh_CN\r\n"
         "User-Agent:Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/55.0.2883.87 Safari/537.36\r\n";
}

std::string InitBody(std::string_view wxuin, std::string_view wxsid, std::string_view skey,
                     std::string_view device_id) {
  // Example: wxuin "123", wxsid "abc", skey "k" and device id "e1" give
  // {"BaseRequest":{"Uin":"123","Sid":"abc","Skey":"k","DeviceID":"e1"}}.
  std::string body(kInitBodyTemplate);
  ReplaceAll(body, "[wxuin]", wxuin);
  ReplaceAll(body, "[wxsid]", wxsid);
  ReplaceAll(body, "[skey]", skey);
  ReplaceAll(body, "[deviceid]", device_id);
  return body;
}

// Returns the QR image bytes, or an empty string when the jslogin reply lacks code 200; in that
// case `uuid` keeps what the caller passed in.
std::string WebSession::FetchLoginQr(std::string& uuid) {
  // The home page only hands out the first cookies; its body is of no use.
  std::string home_cookies;
  (void)HttpFetch("https://" + hosts_.primary_web + "/",
                  HttpFetchArgs{.returned_cookies = &home_cookies});
  // The home page's cookies become the whole jar before the jslogin request adds its own, so each
  // new code starts from fresh cookies.
  Set(&SessionFields::cookies, home_cookies);

  // Desktop mode is asked for inside the address the confirmed login leads to.
  const bool remembered = ReadSetting(Setting::kDesktopLogin, "0") == "1";
  bool desktop = false;
  {
    std::lock_guard lock(mutex_);
    // desktop_login_ records the mode this code was asked for in. ExchangeTicket reads it through
    // desktop_login() to decide on the desktop headers.
    desktop = desktop_login_ = desktop_wanted_ || remembered;
  }
  const std::string url = "https://" + hosts_.login + "/jslogin?appid=" + hosts_.app_id +
                          "&redirect_uri=https%3A%2F%2F" + hosts_.primary_web +
                          "%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage" +
                          (desktop ? "%3Fmod%3Ddesktop" : "") +
                          "&fun=new&lang=zh_CN&_=" + MillisTimestamp();
  // The network call works on a copy without holding the mutex; the cookies it brings back are
  // merged afterwards under it.
  std::string sent = CopyCookies();
  std::string fresh;
  const std::string reply =
      HttpFetchText(url, HttpFetchTextArgs{.cookies = &sent, .returned_cookies = &fresh});
  {
    std::lock_guard lock(mutex_);
    (void)MergeCookies(fields_.cookies, fresh);
  }
  if (JsLoginCode(reply) != 200) return {};
  uuid = TextBetween(reply, "\"", "\"");

  return HttpFetch("https://" + hosts_.qr_image + "/qrcode/" + uuid);
}

// Sends `login_cookies` and lets the fetch update them in place for the caller to keep. Only a
// scan changes `avatar`. Only a confirmed login touches the session fields, and then the redirect
// address, its web host and the matching push host are stored together under the mutex.
int WebSession::PollLogin(std::string_view uuid, std::string& login_cookies, std::string& avatar) {
  const std::string r = RandomDigits(9);
  const std::string url = "https://" + hosts_.login + std::string(kMmwebwx) +
                          "login?loginicon=true&uuid=" + std::string(uuid) + "&tip=0&r=" + r +
                          "&_=" + MillisTimestamp();
  const std::string text = HttpFetch(url, HttpFetchArgs{.cookies = &login_cookies});

  LoginPollReply reply = ReadLoginPollReply(text);
  if (reply.code == kLoginScanned) avatar = std::move(reply.avatar);
  if (reply.code != kLoginConfirmed) return reply.code;
  std::string push_host = PushHostFor(hosts_, reply.web_host);
  std::lock_guard lock(mutex_);
  fields_.redirect_uri = std::move(reply.redirect_uri);
  fields_.web_host = std::move(reply.web_host);
  fields_.push_host = std::move(push_host);
  return kLoginConfirmed;
}

TicketResult WebSession::ExchangeTicket() {
  std::string sent = CopyCookies();
  std::string fresh;
  // The desktop mode names its client; its answer is the same document under a 301 status.
  std::string header_lines;
  // Extra headers only in desktop mode; otherwise a null pointer is passed, so the fetch adds
  // none.
  if (desktop_login()) {
    header_lines = "client-version: " + std::string(kDesktopClientVersion) +
                   "\r\nextspam: " + hosts_.desktop_extspam;
  }
  const std::string reply =
      ComHttpFetch(Get(&SessionFields::redirect_uri),
                   ComHttpFetchArgs{.cookies = &sent,
                                    .returned_cookies = &fresh,
                                    .header_lines = header_lines.empty() ? nullptr : &header_lines,
                                    .no_redirect = true});
  // One lock covers the cookie merge and the ticket fields, so readers that take the mutex do not
  // see cookies of one exchange beside tickets of another.
  std::lock_guard lock(mutex_);
  (void)MergeCookies(fields_.cookies, fresh);
  const std::string text = Utf8ToGbk(reply);
  // ret is empty when the reply has no such tag. Only "0" counts as success; the caller compares
  // any other value with the refusal code.
  TicketResult result{.ok = false, .ret = TextBetween(text, "<ret>", "</ret>")};
  if (result.ret != "0") return result;
  fields_.skey = TextBetween(text, "<skey>", "</skey>");
  fields_.wxsid = TextBetween(text, "<wxsid>", "</wxsid>");
  fields_.wxuin = TextBetween(text, "<wxuin>", "</wxuin>");
  fields_.pass_ticket = TextBetween(text, "<pass_ticket>", "</pass_ticket>");
  result.ok = true;
  return result;
}

// Builds the request from a snapshot, so the lock is not held across the network call; afterwards
// it fills `nickname` and stores the names and the sync key.
void WebSession::InitSession(std::string& nickname) {
  JsonDoc doc;
  const SessionFields now = Snapshot();
  const std::string body = InitBody(now.wxuin, now.wxsid, now.skey, DeviceId());
  const std::string url = "https://" + now.web_host + std::string(kMmwebwx) + "webwxinit?r=-" +
                          RandomDigits(9) + "&lang=zh_CN&pass_ticket=" + now.pass_ticket;
  const std::string reply = FetchWithSessionCookies(
      url, HttpFetchArgs{.method = kHttpPost,
                         .body = body,
                         .header_lines = InitHeaderLines(hosts_, now.web_host),
                         .reply_cap = kJsonReplyCapBytes});
  (void)doc.Parse(Utf8ToGbk(reply));

  std::string nick_name = doc.GetText("User.NickName");
  std::string user_name = doc.GetText("User.UserName");
  std::string pairs;
  // The sync key is the list's Key_Val pairs joined by '|'. Example: keys 1 and 2 with values 100
  // and 200 give "1_100|2_200" once pop_back drops the trailing bar; an empty list leaves an empty
  // key.
  const int count = doc.Count("SyncKey.List");
  for (int i = 0; i < count; ++i) {
    const std::string entry = "SyncKey.List[" + std::to_string(i) + "]";
    pairs += doc.GetText(entry + ".Key") + "_" + doc.GetText(entry + ".Val") + "|";
  }
  if (!pairs.empty()) pairs.pop_back();

  nickname = nick_name;
  std::lock_guard lock(mutex_);
  fields_.nick_name = std::move(nick_name);
  fields_.user_name = std::move(user_name);
  fields_.sync_key = std::move(pairs);
}

}  // namespace lanling
