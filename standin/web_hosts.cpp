// The two web hosts: the ticket exchange, init, sync, message pictures and logout, the contact
// and message endpoints a general web client calls, the checks of a session's credentials, and
// the ring of messages a sync reply reads from.
#include <algorithm>
#include <charconv>
#include <ctime>

#include "standin/request_text.h"
#include "standin/service_state.h"

namespace lanling::standin {
namespace {

// The fixed user name of the single customer contact. Deliver uses it as the sender when none is
// given, and the contact endpoints list it beside the payment account.
constexpr const char* kContactUserName = "@c2a4e6b8d0f2a4c6e8b0d2f4a6c8e0b2";

}  // namespace

void Standin::Impl::ResetSyncKey() {
  // A new session starts after everything an earlier one was handed, acknowledged or not.
  acked = std::max(acked, handed_out);
  // KnownKey accepts only keys from session_first_key up, so a client still holding a key from
  // before the reset is refused. For example, acked 7 and handed_out 10 set all three values to
  // 10, and a client key of 8 then fails.
  session_first_key = acked;
  issued_key = acked;
}

// Key 1 is the cursor, key 2 moves with it, key 3 stays.
Json Standin::Impl::SyncKeyJson(long long key) const {
  // For key 12 the list pairs 1 with 12, 2 with 17 and 3 with 650; SyncKeyText writes the same
  // values as 1_12|2_17|3_650.
  Json list = Json::array();
  list.push_back({{"Key", 1}, {"Val", key}});
  list.push_back({{"Key", 2}, {"Val", key + 5}});
  list.push_back({{"Key", 3}, {"Val", 650}});
  return {{"Count", 3}, {"List", list}};
}

std::string Standin::Impl::SyncKeyText(long long key) const {
  return "1_" + std::to_string(key) + "|2_" + std::to_string(key + 5) + "|3_650";
}

std::optional<long long> Standin::Impl::KnownKey(std::string_view key_text) const {
  // A client without a key counts as up to date.
  if (key_text.empty()) return issued_key;
  std::size_t start = 0;
  // Pairs are split at '|' and may come in any order. The first pair starting with 1_ decides, so
  // 2_17|1_12 yields 12, and text with no such pair is refused.
  while (start <= key_text.size()) {
    std::size_t bar = key_text.find('|', start);
    if (bar == std::string_view::npos) bar = key_text.size();
    const std::string_view pair = key_text.substr(start, bar - start);
    if (pair.starts_with("1_")) {
      long long key = 0;
      const auto [end, error] = std::from_chars(pair.data() + 2, pair.data() + pair.size(), key);
      // The whole rest of the pair must parse as one integer, so 1_12x or a bare 1_ is refused.
      if (error != std::errc() || end != pair.data() + pair.size()) return std::nullopt;
      // The cursor is the key; the other pairs follow it and are not checked.
      if (key < session_first_key || key > issued_key) return std::nullopt;
      return key;
    }
    start = bar + 1;
  }
  return std::nullopt;
}

std::optional<long long> Standin::Impl::KnownKeyOfList(const Json& sync_key) const {
  if (!sync_key.is_object() || !sync_key.contains("List") || !sync_key["List"].is_array()) {
    return std::nullopt;
  }
  std::string text;
  // Rebuilds the text form so that both key forms go through KnownKey. An empty List builds empty
  // text, which KnownKey answers with issued_key.
  for (const Json& item : sync_key["List"]) {
    if (!item.is_object() || !item.contains("Key") || !item.contains("Val") ||
        !item["Key"].is_number() || !item["Val"].is_number()) {
      return std::nullopt;
    }
    if (!text.empty()) text += "|";
    text += std::to_string(item["Key"].get<long long>()) + "_" +
            std::to_string(item["Val"].get<long long>());
  }
  return KnownKey(text);
}

bool Standin::Impl::NewsAfter(long long key) const {
  // Messages are appended with rising seq, so the last one is the newest.
  return !messages.empty() && messages.back().seq > key;
}

namespace {

// A JSON number or text as the text a credential compares with.
std::string ValueText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  // Other numbers are cut to whole numbers first, so 1.5e9 gives 1500000000. Values that are
  // neither numbers nor strings give empty text.
  if (value.is_number()) return std::to_string(static_cast<long long>(value.get<double>()));
  return {};
}

std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
  std::size_t start = 0;
  // Items are split at ';' and lose only their leading spaces. The first item whose name matches
  // exactly wins, so in "a=1; wxuin=42" wxuin reads 42. A missing name gives nullopt, which equals
  // no string.
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) {
      return std::string(item.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

Json Refusal(int code) { return {{"BaseResponse", {{"Ret", code}, {"ErrMsg", ""}}}}; }

std::string Dump(const Json& json) {
  // Compact output that keeps non-ASCII text as it is and replaces invalid UTF-8 instead of
  // throwing.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Writes the refusal body and returns true when the session check fails, so the handler can return
// at once. Every caller holds mu.
bool Standin::Impl::RefusedSession(const Req& req, Res& res, unsigned checks,
                                   int cookie_refusal) const {
  const int code = SessionRefusal(req, checks, cookie_refusal);
  if (code != 0) res.set_content(Dump(Refusal(code)), "text/plain");
  return code != 0;
}

int Standin::Impl::SessionRefusal(const Req& req, unsigned checks, int cookie_refusal) const {
  // Checks run in a fixed order. First comes no session at all, then a dropped session with its
  // own code, then the chosen query and body values together as 1101, and last the cookies with
  // cookie_refusal. A bad query therefore hides a bad cookie.
  if (!credentials) return 1101;
  if (dropped) return drop_code;
  const Credentials& c = *credentials;
  const std::string query = RawQuery(req);
  const auto query_is = [&](const char* name, const std::string& expected) {
    return DecodedParam(query, name) == expected;
  };
  bool ok = true;
  if ((checks & kQuerySkey) != 0) ok = ok && query_is("skey", c.skey);
  if ((checks & kQuerySid) != 0) ok = ok && query_is("sid", c.wxsid);
  if ((checks & kQueryUin) != 0) ok = ok && query_is("uin", c.wxuin);
  // The ticket is handed out percent-encoded; clients send it as they got it.
  if ((checks & kQueryPassTicket) != 0) {
    // The stored ticket goes through DecodeQueryValue so it compares in the same form as the query
    // value DecodedParam returns.
    ok = ok && query_is("pass_ticket", DecodeQueryValue(c.pass_ticket));
  }
  if ((checks & kBaseRequest) != 0) {
    // Parsed without exceptions: a body that is not JSON becomes a discarded value, is not an
    // object, and fails the check.
    const Json body = Json::parse(req.body, nullptr, false);
    const Json base = body.is_object() ? body.value("BaseRequest", Json()) : Json();
    // Uin may arrive as a number or as text; ValueText makes both comparable with the stored text.
    ok = ok && base.is_object() && ValueText(base.value("Uin", Json())) == c.wxuin &&
         ValueText(base.value("Sid", Json())) == c.wxsid &&
         ValueText(base.value("Skey", Json())) == c.skey;
  }
  if (!ok) return 1101;
  if ((checks & kCookies) != 0) {
    const std::string cookie = req.get_header_value("Cookie");
    // Both cookies must be present and equal; an absent one is nullopt and never matches.
    if (CookieValue(cookie, "wxuin") != c.wxuin || CookieValue(cookie, "wxsid") != c.wxsid) {
      return cookie_refusal;
    }
  }
  return 0;
}

namespace {

// The domain the hosts of one service share, for a request addressed by name: the name without
// its first label (web.example.test and push.example.test share example.test), or the name itself
// when that would leave a single label. Empty when addressed by number, where a cookie can only
// stay with its host.
std::string SharedDomain(const std::string& host_header) {
  std::string name = host_header;
  // Drops a port, so web.example.test:8443 becomes web.example.test.
  if (const std::size_t colon = name.rfind(':'); colon != std::string::npos) name.resize(colon);
  const bool has_letter = std::any_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!has_letter || name.starts_with('[')) return {};
  const std::size_t dot = name.find('.');
  // A single-label name such as localhost is returned whole.
  if (dot == std::string::npos) return name;
  const std::string parent = name.substr(dot + 1);
  return parent.find('.') == std::string::npos ? name : parent;
}

}  // namespace

std::string Standin::Impl::CookieLines(const Req& req, const std::string& name,
                                       const std::string& value) const {
  // A client that reaches the hosts by name sends the session cookies to the push host only
  // when they name a domain both share, as the service's do.
  const std::string shared = SharedDomain(req.get_header_value("Host"));
  // Without the attributes condition the cookie carries only Path=/ and, when there is a shared
  // domain, a Domain.
  if (!conditions[static_cast<std::size_t>(Condition::kCookieAttributes)]) {
    return name + "=" + value + (shared.empty() ? "" : "; Domain=" + shared) + "; Path=/";
  }
  // With the condition on, the cookie expires 24 hours from now, written as weekday,
  // day-month-year and time in GMT. A request addressed by number falls back to options.host_name
  // as its Domain.
  const std::time_t expires = std::time(nullptr) + 24 * 3600;
  char date[64] = {};
  std::tm utc{};
  gmtime_r(&expires, &utc);
  std::strftime(date, sizeof(date), "%a, %d-%b-%Y %H:%M:%S GMT", &utc);
  return name + "=" + value + "; Domain=" + (shared.empty() ? options.host_name : shared) +
         "; Path=/; Expires=" + date + "; Secure; HttpOnly";
}

void Standin::Impl::SetCookie(const Req& req, Res& res, const std::string& name,
                              const std::string& value) const {
  res.set_header("Set-Cookie", CookieLines(req, name, value));
}

void Standin::Impl::HomePage(const Req& req, Res& res) {
  // Locked because CookieLines reads conditions and options.
  std::lock_guard lock(mu);
  SetCookie(req, res, "wxloadtime", std::to_string(std::time(nullptr)));
  SetCookie(req, res, "mm_lang", "zh_CN");
  SetCookie(req, res, "MM_WX_NOTIFY_STATE", "1");
  res.set_content(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>网页版</title>"
      "</head><body></body></html>",
      "text/html; charset=utf-8");
}

void Standin::Impl::Ticket(const Req& req, Res& res) {
  const std::string query = RawQuery(req);
  const std::string ticket = DecodedParam(query, "ticket").value_or("");
  const bool desktop_asked = DecodedParam(query, "mod") == "desktop";
  const char* environment_refused =
      "<error><ret>1203</ret><message>当前登录环境异常。</message></error>";
  const char* web_login_refused =
      "<error><ret>1203</ret><message>为了你的帐号安全，此微信号已不允许登录网页微信。"
      "你可以使用Windows微信或Mac微信在电脑端登录。</message></error>";
  Credentials c;
  bool desktop = false;
  {
    std::lock_guard lock(mu);
    // Only a confirmed code whose ticket equals the non-empty ticket matches, so a request without
    // a ticket never finds one.
    const auto code = std::find_if(codes.begin(), codes.end(), [&](const auto& entry) {
      return !ticket.empty() && entry.second.ticket == ticket &&
             entry.second.state == LoginState::kConfirmed;
    });
    desktop = desktop_asked || (code != codes.end() && code->second.desktop);
    // A desktop login proves itself with the desktop client's headers.
    const bool desktop_headers = req.has_header("client-version") && req.has_header("extspam");
    // The exchanged flag is read only when a code was found, because the first test
    // short-circuits. With kTicketOnce on, a second exchange of the same ticket is refused.
    if (code == codes.end() || conditions[static_cast<std::size_t>(Condition::kRefuseTicket)] ||
        (desktop && !desktop_headers) ||
        (ConditionOn(Condition::kTicketOnce) && code->second.exchanged)) {
      res.set_content(environment_refused, "text/plain");
      return;
    }
    if (ConditionOn(Condition::kPlainLoginRefused) && !desktop) {
      res.set_content(web_login_refused, "text/plain");
      return;
    }
    // From here the exchange succeeds: the code is marked as used, and session_web takes the
    // code's web host.
    code->second.exchanged = true;
    session_web = code->second.web;
    c.skey = "@crypt_" + Hex(8) + "_" + Hex(32);
    // Characters that the program must percent-encode in some requests and not in others.
    c.wxsid = Letters(6) + "/" + Letters(6) + "+" + Letters(3);
    c.wxuin = std::to_string(1000000000 + rng() % 1000000000);
    c.pass_ticket = conditions[static_cast<std::size_t>(Condition::kEncodedPassTicket)]
                        ? Letters(12) + "%2B" + Letters(8) + "%2F" + Hex(16)
                        : Letters(24) + Hex(16);
    credentials = c;
    dropped = false;
    // Done under the same lock as the new credentials, so no request sees the new credentials with
    // old keys.
    ResetSyncKey();
    SetCookie(req, res, "wxuin", c.wxuin);
    SetCookie(req, res, "wxsid", c.wxsid);
    SetCookie(req, res, "webwx_data_ticket", "gSc" + ticket);
    SetCookie(req, res, "webwxuvid", ticket + "uv");
  }
  // Notified after the lock is released, so a waiter on state_cv can take mu at once.
  state_cv.notify_all();
  // The desktop login answers the same document and cookies with a permanent redirect status.
  if (desktop) res.status = 301;
  // Built from the local copy c, so the reply needs no lock.
  res.set_content("<error><ret>0</ret><message></message><skey>" + c.skey + "</skey><wxsid>" +
                      c.wxsid + "</wxsid><wxuin>" + c.wxuin + "</wxuin><pass_ticket>" +
                      c.pass_ticket + "</pass_ticket><isgrayscale>1</isgrayscale></error>",
                  "text/plain");
}

void Standin::Impl::Init(const Req& req, Res& res) {
  Json reply;
  {
    std::lock_guard lock(mu);
    if (RefusedSession(req, res, kQueryPassTicket | kBaseRequest | kCookies,
                       ConditionOn(Condition::kCheckedHosts) ? 1100 : 1101)) {
      return;
    }
    // The key handed out below is acked; raising issued_key to it keeps that key inside the range
    // KnownKey accepts.
    issued_key = std::max(issued_key, acked);
    reply["BaseResponse"] = {{"Ret", 0}, {"ErrMsg", ""}};
    reply["Count"] = 0;
    reply["ContactList"] = Json::array();
    reply["SyncKey"] = SyncKeyJson(acked);
    long long uin = 0;
    // uin stays 0 when wxuin does not start with digits.
    std::from_chars(credentials->wxuin.data(),
                    credentials->wxuin.data() + credentials->wxuin.size(), uin);
    reply["User"] = {{"Uin", uin},
                     {"UserName", options.user_name},
                     {"NickName", options.nick_name},
                     {"HeadImgUrl", "/cgi-bin/mmwebwx-bin/webwxgeticon"},
                     {"Sex", 0},
                     {"Signature", ""}};
    reply["ChatSet"] = "filehelper,";
    reply["SKey"] = credentials->skey;
    reply["SystemTime"] = std::time(nullptr);
  }
  res.set_content(Dump(reply), "text/plain");
}

void Standin::Impl::Sync(const Req& req, Res& res) {
  Json reply;
  {
    std::lock_guard lock(mu);
    if (RefusedSession(req, res,
                       kQuerySkey | kQuerySid | kQueryPassTicket | kBaseRequest | kCookies))
      return;
    const Json body = Json::parse(req.body, nullptr, false);
    // A body without a usable SyncKey, or with a key outside the session's range, is refused with
    // 1101.
    const auto key = KnownKeyOfList(body.is_object() ? body.value("SyncKey", Json()) : Json());
    if (!key) {
      res.set_content(Dump(Refusal(1101)), "text/plain");
      return;
    }
    // A key the client sends shows that it has everything up to that key; acked only grows.
    acked = std::max(acked, *key);
    Json list = Json::array();
    long long next_key = *key;
    // A nonzero sync_ret, set through SetSyncRet, answers with that code, no messages and the
    // client's own key.
    if (sync_ret == 0) {
      // Everything after the client's key, also what an earlier reply it never saw held.
      for (const StoredMessage& message : messages) {
        // With messages of seq 5, 6 and 7 and a client key of 5, the reply holds 6 and 7, and the
        // next key is 7.
        if (message.seq > *key) list.push_back(message.json);
      }
      if (!list.empty()) next_key = messages.back().seq;
      // issued_key makes the next key acceptable to KnownKey, and handed_out lets ResetSyncKey
      // start a new session after it.
      issued_key = std::max(issued_key, next_key);
      handed_out = std::max(handed_out, next_key);
    }
    reply["BaseResponse"] = {{"Ret", sync_ret}, {"ErrMsg", ""}};
    reply["AddMsgCount"] = list.size();
    reply["AddMsgList"] = std::move(list);
    reply["ModContactCount"] = 0;
    reply["ModContactList"] = Json::array();
    reply["DelContactCount"] = 0;
    reply["DelContactList"] = Json::array();
    reply["ContinueFlag"] = 0;
    reply["SyncKey"] = SyncKeyJson(next_key);
    reply["SKey"] = "";
    reply["SyncCheckKey"] = SyncKeyJson(next_key);
  }
  res.set_content(Dump(reply), "text/plain");
}

void Standin::Impl::MessageImage(const Req& req, Res& res) {
  const std::string id = DecodedParam(RawQuery(req), "MsgID").value_or("");
  std::lock_guard lock(mu);
  // A refused request gets an empty picture rather than a JSON refusal; an id with no stored
  // picture gets 404.
  if (SessionRefusal(req, kQuerySkey | kCookies) != 0) {
    res.set_content("", "image/jpeg");
    return;
  }
  const auto it = images.find(id);
  if (it == images.end()) {
    res.status = 404;
    return;
  }
  res.set_content(it->second, "image/jpeg");
}

void Standin::Impl::Logout(const Req& req, Res& res) {
  {
    std::lock_guard lock(mu);
    const std::string form = req.body;
    // The form body must repeat the session's sid and uin; without a session the check fails
    // outright.
    const bool body_ok = credentials && DecodedParam(form, "sid") == credentials->wxsid &&
                         DecodedParam(form, "uin") == credentials->wxuin;
    if (SessionRefusal(req, kQuerySkey | kCookies) != 0 || !body_ok) {
      res.set_content("", "text/html");
      return;
    }
    // Later session checks answer 1101 until Ticket or OpenSession clears dropped.
    dropped = true;
    drop_code = 1101;
  }
  state_cv.notify_all();
  res.set_content("<html><body>logout</body></html>", "text/html");
}

Json Standin::Impl::ContactJson(const std::string& user_name) const {
  // Apart from the name itself, the payment account differs from other names only in nickname,
  // ContactFlag and VerifyFlag.
  const bool payment = user_name == kPaymentAccountUserName;
  return {{"Uin", 0},
          {"UserName", user_name},
          {"NickName", payment ? kPaymentAccountNickName : "顾客"},
          {"HeadImgUrl", "/cgi-bin/mmwebwx-bin/webwxgeticon?username=" + user_name},
          {"ContactFlag", payment ? 3 : 1},
          {"MemberCount", 0},
          {"MemberList", Json::array()},
          {"RemarkName", ""},
          {"Sex", 0},
          {"Signature", ""},
          {"VerifyFlag", payment ? 24 : 0},
          {"StarFriend", 0},
          {"Alias", ""},
          {"EncryChatRoomId", ""}};
}

void Standin::Impl::StatusNotify(const Req& req, Res& res) {
  Json reply;
  {
    std::lock_guard lock(mu);
    if (RefusedSession(req, res, kBaseRequest | kCookies)) return;
    reply = {{"BaseResponse", {{"Ret", 0}, {"ErrMsg", ""}}},
             {"MsgID", std::to_string(next_msg_id++)}};
  }
  res.set_content(Dump(reply), "text/plain");
}

void Standin::Impl::GetContact(const Req& req, Res& res) {
  Json reply;
  {
    std::lock_guard lock(mu);
    if (RefusedSession(req, res, kQuerySkey | kCookies)) return;
    Json members =
        Json::array({ContactJson(kPaymentAccountUserName), ContactJson(kContactUserName)});
    reply = {{"BaseResponse", {{"Ret", 0}, {"ErrMsg", ""}}},
             {"MemberCount", members.size()},
             {"MemberList", members},
             {"Seq", 0}};
  }
  res.set_content(Dump(reply), "text/plain");
}

void Standin::Impl::BatchGetContact(const Req& req, Res& res) {
  Json reply;
  {
    std::lock_guard lock(mu);
    if (RefusedSession(req, res, kBaseRequest | kCookies)) return;
    const Json body = Json::parse(req.body, nullptr, false);
    Json contacts = Json::array();
    if (body.is_object() && body.contains("List") && body["List"].is_array()) {
      for (const Json& item : body["List"]) {
        // Only the two known names are answered; other names are left out, and a repeated name is
        // answered twice.
        const std::string name = item.is_object() ? ValueText(item.value("UserName", Json())) : "";
        if (name == kPaymentAccountUserName || name == kContactUserName) {
          contacts.push_back(ContactJson(name));
        }
      }
    }
    reply = {{"BaseResponse", {{"Ret", 0}, {"ErrMsg", ""}}},
             {"Count", contacts.size()},
             {"ContactList", contacts}};
  }
  res.set_content(Dump(reply), "text/plain");
}

void Standin::Impl::SendMsg(const Req& req, Res& res) {
  Json reply;
  {
    std::lock_guard lock(mu);
    if (RefusedSession(req, res, kBaseRequest | kCookies)) return;
    const Json body = Json::parse(req.body, nullptr, false);
    const Json msg = body.is_object() ? body.value("Msg", Json()) : Json();
    // A message without a recipient is refused with 1.
    if (!msg.is_object() || ValueText(msg.value("ToUserName", Json())).empty()) {
      res.set_content(Dump(Refusal(1)), "text/plain");
      return;
    }
    reply = {{"BaseResponse", {{"Ret", 0}, {"ErrMsg", ""}}},
             {"MsgID", std::to_string(next_msg_id++)},
             {"LocalID", ValueText(msg.value("LocalID", Json()))}};
  }
  res.set_content(Dump(reply), "text/plain");
}

void Standin::Impl::AddWebHostRoutes() {
  const std::string mm = kMmwebwx;
  // Both web hosts serve the same routes; those given std::nullopt carry no Endpoint.
  for (HostRole web : {HostRole::kPrimaryWeb, HostRole::kSecondaryWeb}) {
    Route(web, "GET", "/", Endpoint::kHomePage, [this](auto& q, auto& s) { HomePage(q, s); });
    Route(web, "GET", mm + "webwxnewloginpage", Endpoint::kTicket,
          [this](auto& q, auto& s) { Ticket(q, s); });
    Route(web, "POST", mm + "webwxinit", Endpoint::kInit, [this](auto& q, auto& s) { Init(q, s); });
    Route(web, "POST", mm + "webwxsync", Endpoint::kSync, [this](auto& q, auto& s) { Sync(q, s); });
    Route(web, "GET", mm + "webwxgetmsgimg", Endpoint::kMessageImage,
          [this](auto& q, auto& s) { MessageImage(q, s); });
    Route(web, "POST", mm + "webwxlogout", Endpoint::kLogout,
          [this](auto& q, auto& s) { Logout(q, s); });
    Route(web, "POST", mm + "webwxstatusnotify", std::nullopt,
          [this](auto& q, auto& s) { StatusNotify(q, s); });
    Route(web, "ANY", mm + "webwxgetcontact", std::nullopt,
          [this](auto& q, auto& s) { GetContact(q, s); });
    Route(web, "POST", mm + "webwxbatchgetcontact", std::nullopt,
          [this](auto& q, auto& s) { BatchGetContact(q, s); });
    Route(web, "POST", mm + "webwxsendmsg", std::nullopt,
          [this](auto& q, auto& s) { SendMsg(q, s); });
    // Some clients check for news at the web host; faults aim at the push hosts' checks only.
    Route(web, "GET", mm + "synccheck", std::nullopt,
          [this, web](auto& q, auto& s) { SyncCheck(web, q, s); });
  }
}

std::optional<Standin::Credentials> Standin::SessionCredentials() const {
  std::lock_guard lock(impl_->mu);
  return impl_->credentials;
}

std::string Standin::SyncKeyText() const {
  std::lock_guard lock(impl_->mu);
  // The text form of issued_key, the newest key the session accepts.
  return impl_->SyncKeyText(impl_->issued_key);
}

// Opens a session without the ticket exchange, with the same sync key reset that Ticket does.
void Standin::OpenSession(const Credentials& credentials, HostRole web_host) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->credentials = credentials;
    impl_->session_web = web_host;
    impl_->dropped = false;
    impl_->ResetSyncKey();
  }
  impl_->state_cv.notify_all();
}

std::vector<std::string> Standin::Deliver(std::vector<Message> messages) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(impl_->mu);
    for (Message& m : messages) {
      // Ids come from the same counter as StatusNotify and SendMsg. Each message also gets the
      // next seq, which sync keys count in.
      const std::string id = std::to_string(impl_->next_msg_id++);
      ids.push_back(id);
      // An empty sender becomes the customer contact, and an empty recipient becomes the logged-in
      // user.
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
      // Type 49 messages get AppMsgType 5, and type 37 messages get Scene 30 and OpCode 2; all
      // others get 0.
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
      impl_->messages.push_back({++impl_->last_seq, std::move(json)});
      // Past ring_size the oldest message goes, with its picture. With ring_size 3 and seqs 1 to 3
      // held, a fourth delivery drops seq 1, which a client that is behind then never receives.
      if (impl_->messages.size() > impl_->options.ring_size) {
        // The picture is erased by the oldest message's id before that message is popped.
        impl_->images.erase(impl_->messages.front().json["MsgId"].get<std::string>());
        impl_->messages.pop_front();
      }
    }
  }
  impl_->state_cv.notify_all();
  return ids;
}

std::string Standin::DeliverPayment(const PaymentNotice& notice) {
  // Deliver returns one id per message, so front is the payment message's id.
  return Deliver({PaymentMessage(notice)}).front();
}

std::size_t Standin::PendingMessages() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(
      std::count_if(impl_->messages.begin(), impl_->messages.end(),
                    [&](const auto& message) { return message.seq > impl_->acked; }));
}

void Standin::DropSession(int retcode) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->dropped = true;
    // Later session checks answer retcode; Ticket and OpenSession clear the flag.
    impl_->drop_code = retcode;
  }
  impl_->state_cv.notify_all();
}

void Standin::SetSyncRet(int ret) {
  std::lock_guard lock(impl_->mu);
  // Read by Sync on every request; 0 restores normal replies.
  impl_->sync_ret = ret;
}

void Standin::SetCondition(Condition condition, bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->conditions[static_cast<std::size_t>(condition)] = on;
}

bool Standin::ConditionOn(Condition condition) const {
  std::lock_guard lock(impl_->mu);
  return impl_->conditions[static_cast<std::size_t>(condition)];
}

}  // namespace lanling::standin
