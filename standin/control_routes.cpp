#include "standin/control_routes.h"

#include <nlohmann/json.hpp>
#include <string>

#include "standin/media.h"

namespace lanling::standin {
namespace {

using Json = nlohmann::ordered_json;

// Compact output (indent -1); the replace handler turns invalid UTF-8 in recorded bodies or
// headers into U+FFFD instead of throwing.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const char* LoginStateName(LoginState state) {
  switch (state) {
    case LoginState::kNone:
      return "none";
    case LoginState::kWaiting:
      return "waiting";
    case LoginState::kScanned:
      return "scanned";
    case LoginState::kConfirmed:
      return "confirmed";
  }
  // Reached only for a value outside the listed enumerators.
  return "none";
}

// The fallback applies only when the parameter is absent; a parameter sent empty comes back as "".
std::string Param(const httplib::Request& req, const char* name, std::string fallback = "") {
  return req.has_param(name) ? req.get_param_value(name) : fallback;
}

// An absent, empty or unparsable value gives the fallback, and so does one out of int range,
// because stoi's out_of_range is caught too. Leading digits are enough: "12ms" gives 12.
int IntParam(const httplib::Request& req, const char* name, int fallback) {
  const std::string text = Param(req, name);
  if (text.empty()) return fallback;
  try {
    return std::stoi(text);
  } catch (...) {
    return fallback;
  }
}

// Forms on the page ask to come back to it; scripts get the JSON answer.
void Answer(const httplib::Request& req, httplib::Response& res, bool ok, Json extra = {}) {
  // Redirects whenever "back" is present, whatever `ok` is, so a refused form looks the same as an
  // accepted one on the page.
  if (req.has_param("back")) {
    res.set_redirect("/", 303);
    return;
  }
  // The reply is ordered JSON, so "ok" always comes first. For example, ok with extra {"msg_id":
  // 7} produces {"ok":true,"msg_id":7}.
  Json reply{{"ok", ok}};
  // A non-object `extra` is ignored.
  if (extra.is_object()) reply.update(extra);
  res.status = ok ? 200 : 400;
  res.set_content(Dump(reply), "application/json");
}

// Hosts and conditions are listed by walking each enum from 0 to its count, so every role and
// condition appears under its name, on or off.
Json StateJson(const Standin& standin) {
  Json hosts = Json::object();
  for (int i = 0; i < kHostRoleCount; ++i) {
    const auto role = static_cast<HostRole>(i);
    hosts[HostRoleName(role)] = standin.Host(role);
  }
  Json conditions = Json::object();
  for (int i = 0; i < kConditionCount; ++i) {
    const auto condition = static_cast<Condition>(i);
    conditions[ConditionName(condition)] = standin.ConditionOn(condition);
  }
  // The uuid is read once, so "latest_uuid" and the uuid used for "login_state" are the same
  // value.
  const std::string uuid = standin.LatestUuid();
  return {{"latest_uuid", uuid},
          {"conditions", conditions},
          {"login_state", LoginStateName(standin.LoginStateOf(uuid))},
          {"pending_messages", standin.PendingMessages()},
          {"offline", standin.Offline()},
          {"sync_key", standin.SyncKeyText()},
          {"ca_file", standin.CaFile().string()},
          {"hosts", hosts}};
}

Json RequestsJson(const Standin& standin) {
  Json list = Json::array();
  for (const RecordedRequest& r : standin.Requests()) {
    Json headers = Json::array();
    // Each header becomes a [name, value] pair rather than an object key, so repeated header names
    // and their order survive.
    for (const auto& [name, value] : r.headers) headers.push_back({name, value});
    list.push_back({{"role", HostRoleName(r.role)},
                    {"method", r.method},
                    {"path", r.path},
                    {"query", r.query},
                    {"headers", headers},
                    {"body", r.body}});
  }
  return list;
}

Json ShopJson(const Standin& standin) {
  // The shop's record is taken once into a local, so every list and count in this reply comes from
  // the same snapshot.
  const ShopServerSeen seen = standin.ShopServer();
  Json pushes = Json::array();
  for (const auto& push : seen.pushes)
    pushes.push_back({{"type", push.type}, {"price", push.price}});
  Json deliveries = Json::array();
  for (const auto& delivery : seen.deliveries) {
    deliveries.push_back(
        {{"id", delivery.id}, {"repeat", delivery.repeat}, {"body", delivery.body}});
  }
  return {{"gateway_address", standin.GatewayAddress()},
          {"gateway_key", standin.options().gateway_key},
          {"webhook_url", standin.WebhookUrl()},
          {"webhook_secret", standin.options().webhook_secret},
          {"heartbeats", seen.heartbeats},
          {"pushes", pushes},
          {"webhook_ids", seen.WebhookIds()},
          {"deliveries", deliveries},
          {"refusals", seen.refusals}};
}

// Escapes the four characters that would break element text or a double-quoted attribute; every
// other byte passes through unchanged.
std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// What arrived at the shop's server, newest first, so that a demo shows its payments landing.
std::string ShopHtml(const Standin& standin) {
  // Same snapshot rule as ShopJson: the counts in the header line match the tables below them.
  const ShopServerSeen seen = standin.ShopServer();
  std::string html = "<p>gateway address <code>" + Escape(standin.GatewayAddress()) +
                     "</code> key <code>" + Escape(standin.options().gateway_key) +
                     "</code><br>webhook <code>" + Escape(standin.WebhookUrl()) +
                     "</code> secret <code>" + Escape(standin.options().webhook_secret) +
                     "</code></p><p>heartbeats seen: " + std::to_string(seen.heartbeats) +
                     " &middot; pushes: " + std::to_string(seen.pushes.size()) +
                     " &middot; webhook ids: " + std::to_string(seen.WebhookIds().size()) +
                     " &middot; <a href=\"/control/shop\">/control/shop</a></p>";
  html += "<table border=1 cellpadding=3><tr><th>gateway pushes (type:price)</th></tr>";
  // Reverse iteration puts the newest push at the top.
  for (auto it = seen.pushes.rbegin(); it != seen.pushes.rend(); ++it) {
    html += "<tr><td>" + Escape(it->type) + ":" + Escape(it->price) + "</td></tr>";
  }
  html += "</table><table border=1 cellpadding=3><tr><th>webhook id</th><th>body</th></tr>";
  for (auto it = seen.deliveries.rbegin(); it != seen.deliveries.rend(); ++it) {
    html += "<tr><td>" + Escape(it->id) + (it->repeat ? " (repeat)" : "") + "</td><td><code>" +
            Escape(it->body) + "</code></td></tr>";
  }
  html += "</table>";
  // Refusals follow the tables in their recorded order, oldest first.
  for (const std::string& refusal : seen.refusals) html += "<p>refused " + Escape(refusal) + "</p>";
  return html;
}

// %ENDPOINTS%, %CONDITIONS%, %ROLES% and %SHOP% are filled in by PageHtml on every request. Each
// must occur exactly once in this text, because PageHtml replaces only the first match and find
// must succeed.
constexpr const char* kPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>岚铃 stand-in</title>
<style>body{font-family:sans-serif;max-width:52em;margin:1em auto}form{margin:.4em 0}
fieldset{margin:.8em 0}input[type=text]{width:14em}</style></head><body>
<h1>岚铃 stand-in</h1>
<p>State: <a href="/control/state">/control/state</a> &middot; received requests:
<a href="/control/requests">/control/requests</a></p>
<fieldset><legend>Login</legend>
<form method="post" action="/control/scan"><input type="hidden" name="back" value="1">
<button>Scan the code on screen</button></form>
<form method="post" action="/control/confirm"><input type="hidden" name="back" value="1">
<select name="web"><option value="primary">primary web host</option>
<option value="secondary">secondary web host</option></select>
<button>Confirm the login</button></form>
<form method="post" action="/control/drop"><input type="hidden" name="back" value="1">
<select name="code"><option>1101</option><option>1100</option><option>1102</option></select>
<button>Drop the session</button></form>
<form method="post" action="/control/expire"><input type="hidden" name="back" value="1">
<button>Expire the code on screen (400)</button></form></fieldset>
<fieldset><legend>Conditions</legend>
<form method="post" action="/control/condition"><input type="hidden" name="back" value="1">
<select name="name">%CONDITIONS%</select>
<select name="on"><option value="1">on</option><option value="0">off</option></select>
<button>Set</button></form>
<form method="post" action="/control/sync_ret"><input type="hidden" name="back" value="1">
webwxsync BaseResponse.Ret <input type="text" name="ret" value="0" size="5">
<button>Set</button></form>
<form method="post" action="/control/delay"><input type="hidden" name="back" value="1">
host <select name="role"><option>all</option>%ROLES%</select>
delay ms <input type="text" name="ms" value="0" size="5">
jitter ms <input type="text" name="jitter_ms" value="0" size="5"><button>Set</button></form>
</fieldset>
<fieldset><legend>Payment notice</legend>
<form method="post" action="/control/payment"><input type="hidden" name="back" value="1">
<select name="layout"><option value="timestamp">timestamp layout</option>
<option value="order">order-number layout</option></select><br>
amount <input type="text" name="amount" value="12.50"> remark <input type="text" name="remark"><br>
summary <input type="text" name="summary" value="今日第1笔收款，共计￥12.50"><br>
timestamp <input type="text" name="timestamp" placeholder="now"><br>
order number <input type="text" name="order_number" value="4200000123201806121234567890">
purchase time <input type="text" name="purchase_time" value="2018-06-12 10:40:30">
nickname <input type="text" name="nick_name" value="顾客"><br>
<button>Deliver</button></form></fieldset>
<fieldset><legend>Other messages</legend>
<form method="post" action="/control/message"><input type="hidden" name="back" value="1">
<select name="type"><option value="text">text</option><option value="image">image</option>
<option value="friend">friend request (37)</option></select>
content / nickname <input type="text" name="content" value="你好"><button>Deliver</button></form>
</fieldset>
<fieldset><legend>Faults</legend>
<form method="post" action="/control/fail"><input type="hidden" name="back" value="1">
endpoint <select name="endpoint">%ENDPOINTS%</select>
kind <select name="kind"><option>close</option><option>reset</option><option>500</option>
<option>garbage</option><option>empty</option><option>oversized</option><option>slow</option>
<option>body</option></select>
count <input type="text" name="count" value="1" size="3">
body <input type="text" name="body"> delay ms <input type="text" name="delay_ms" value="2000">
<button>Fail next requests</button></form>
<form method="post" action="/control/clear_faults"><input type="hidden" name="back" value="1">
<button>Clear faults</button></form>
<form method="post" action="/control/offline"><input type="hidden" name="back" value="1">
<select name="on"><option value="1">offline</option><option value="0">online</option></select>
<button>Set</button></form>
<form method="post" action="/control/speech_failure"><input type="hidden" name="back" value="1">
<select name="on"><option value="1">speech answers errors</option>
<option value="0">speech answers audio</option></select><button>Set</button></form>
<form method="post" action="/control/version"><input type="hidden" name="back" value="1">
latest version <input type="text" name="version" value="2.0.4 Beta">
<select name="download"><option value="1">download reachable</option>
<option value="0">download missing</option></select><button>Set</button></form>
</fieldset>
<fieldset><legend>The shop's server</legend>
<form method="post" action="/control/gateway"><input type="hidden" name="back" value="1">
gateway clock ahead ms <input type="text" name="clock_ahead_ms" value="0" size="7">
<select name="callback_fails"><option value="0">callback works</option>
<option value="1">callback fails</option></select><button>Set</button></form>
%SHOP%</fieldset></body></html>
)html";

// The option lists are rebuilt from the enum name tables on each request, so a new endpoint,
// condition or host role shows up on the page without editing it.
std::string PageHtml(const Standin& standin) {
  std::string options;
  for (int i = 0; i < kEndpointCount; ++i) {
    const std::string name = EndpointName(static_cast<Endpoint>(i));
    options += "<option>" + name + "</option>";
  }
  std::string conditions;
  for (int i = 0; i < kConditionCount; ++i) {
    conditions += "<option>" + std::string(ConditionName(static_cast<Condition>(i))) + "</option>";
  }
  std::string roles;
  for (int i = 0; i < kHostRoleCount; ++i) {
    roles += "<option>" + std::string(HostRoleName(static_cast<HostRole>(i))) + "</option>";
  }
  std::string page = kPage;
  // The lengths 11, 12, 7 and 6 are the character counts of the placeholder tokens; renaming a
  // token means changing its count too.
  page.replace(page.find("%ENDPOINTS%"), 11, options);
  page.replace(page.find("%CONDITIONS%"), 12, conditions);
  page.replace(page.find("%ROLES%"), 7, roles);
  page.replace(page.find("%SHOP%"), 6, ShopHtml(standin));
  return page;
}

}  // namespace

// All routes share the Standin by reference, and each handler's effect is one call into it.
void AddControlRoutes(httplib::Server& server, Standin& standin) {
  using Req = httplib::Request;
  using Res = httplib::Response;
  server.Get("/",
             [&standin](const Req&, Res& res) { res.set_content(PageHtml(standin), "text/html"); });
  server.Get("/control/shop", [&standin](const Req&, Res& res) {
    res.set_content(Dump(ShopJson(standin)), "application/json");
  });
  server.Post("/control/gateway", [&standin](const Req& req, Res& res) {
    // An absent or unparsable clock offset resets it to 0.
    standin.SetGatewayClockAhead(std::chrono::milliseconds(IntParam(req, "clock_ahead_ms", 0)));
    // Only "1" turns the failure on; an absent value turns it off.
    standin.SetGatewayCallbackFails(Param(req, "callback_fails", "0") == "1");
    Answer(req, res, true);
  });
  server.Get("/control/state", [&standin](const Req&, Res& res) {
    res.set_content(Dump(StateJson(standin)), "application/json");
  });
  server.Get("/control/requests", [&standin](const Req&, Res& res) {
    res.set_content(Dump(RequestsJson(standin)), "application/json");
  });
  server.Post("/control/clear_requests", [&standin](const Req& req, Res& res) {
    standin.ClearRequests();
    Answer(req, res, true);
  });
  server.Post("/control/scan",
              [&standin](const Req& req, Res& res) { Answer(req, res, standin.ScanLogin()); });
  server.Post("/control/confirm", [&standin](const Req& req, Res& res) {
    // Any value other than "secondary", absence included, confirms on the primary web host.
    const HostRole web =
        Param(req, "web") == "secondary" ? HostRole::kSecondaryWeb : HostRole::kPrimaryWeb;
    Answer(req, res, standin.ConfirmLogin(web));
  });
  server.Post("/control/drop", [&standin](const Req& req, Res& res) {
    // An absent code defaults to 1101. Only the three listed codes reach DropSession; any other
    // code is refused with ok false.
    const int code = IntParam(req, "code", 1101);
    const bool known = code == 1100 || code == 1101 || code == 1102;
    if (known) standin.DropSession(code);
    Answer(req, res, known);
  });
  server.Post("/control/expire",
              [&standin](const Req& req, Res& res) { Answer(req, res, standin.ExpireLogin()); });
  server.Post("/control/condition", [&standin](const Req& req, Res& res) {
    const auto condition = ConditionFromName(Param(req, "name"));
    // An unknown name changes nothing and answers 400. An absent "on" counts as on.
    if (condition) standin.SetCondition(*condition, Param(req, "on", "1") == "1");
    Answer(req, res, condition.has_value());
  });
  server.Post("/control/sync_ret", [&standin](const Req& req, Res& res) {
    standin.SetSyncRet(IntParam(req, "ret", 0));
    Answer(req, res, true);
  });
  server.Post("/control/delay", [&standin](const Req& req, Res& res) {
    const std::string name = Param(req, "role", "all");
    const auto role = HostRoleFromName(name);
    // Defaulting ms to -1 makes an absent or unparsable delay fail the check below, rather than
    // silently setting zero.
    const int ms = IntParam(req, "ms", -1);
    const int jitter_ms = IntParam(req, "jitter_ms", 0);
    // "all" is the one name allowed not to map to a role. For example, role=web2 gives 400, and
    // ms=abc also gives 400 through the -1 default.
    if ((name != "all" && !role) || ms < 0 || jitter_ms < 0) {
      Answer(req, res, false);
      return;
    }
    standin.SetDelay(role,
                     Delay{std::chrono::milliseconds(ms), std::chrono::milliseconds(jitter_ms)});
    Answer(req, res, true);
  });
  server.Post("/control/payment", [&standin](const Req& req, Res& res) {
    PaymentNotice notice;
    // Anything other than "order", including an absent layout, picks the timestamp layout.
    notice.layout = Param(req, "layout") == "order" ? Layout::kOrderNumber : Layout::kTimestamp;
    // The amount keeps PaymentNotice's own default when absent; every other text field becomes
    // empty when absent.
    notice.amount = Param(req, "amount", notice.amount);
    notice.remark = Param(req, "remark");
    notice.summary = Param(req, "summary");
    notice.timestamp = Param(req, "timestamp");
    notice.order_number = Param(req, "order_number");
    notice.purchase_time = Param(req, "purchase_time");
    notice.nick_name = Param(req, "nick_name");
    Answer(req, res, true, {{"msg_id", standin.DeliverPayment(notice)}});
  });
  server.Post("/control/message", [&standin](const Req& req, Res& res) {
    const std::string type = Param(req, "type", "text");
    const std::string content = Param(req, "content");
    Message message;
    if (type == "text") {
      message = TextMessage(content);
    } else if (type == "image") {
      message = ImageMessage(FlatJpeg(32, 32, 0xD0, 0x40, 0x40));
    } else if (type == "friend") {
      message = FriendRequestMessage("@f1e2d3c4b5a69788", content, "v2_standin_ticket");
    } else {
      Answer(req, res, false);
      return;
    }
    // Deliver takes a list and returns one id per message; the single message here makes front()
    // its id.
    Answer(req, res, true, {{"msg_id", standin.Deliver({message}).front()}});
  });
  server.Post("/control/fail", [&standin](const Req& req, Res& res) {
    const auto endpoint = EndpointFromName(Param(req, "endpoint"));
    const auto kind = FaultKindFromName(Param(req, "kind"));
    if (!endpoint || !kind) {
      Answer(req, res, false);
      return;
    }
    Fault fault;
    fault.kind = *kind;
    // A count of zero or less is accepted here, but FailNext then drops the fault without queuing
    // it.
    fault.count = IntParam(req, "count", 1);
    fault.body = Param(req, "body");
    fault.delay = std::chrono::milliseconds(IntParam(req, "delay_ms", 2000));
    // "bytes" is not on the page's form; when it is absent or not positive, the Fault's own
    // oversized size stays.
    const int bytes = IntParam(req, "bytes", 0);
    if (bytes > 0) fault.oversized_bytes = static_cast<std::size_t>(bytes);
    standin.FailNext(*endpoint, fault);
    Answer(req, res, true);
  });
  server.Post("/control/clear_faults", [&standin](const Req& req, Res& res) {
    standin.ClearFaults();
    Answer(req, res, true);
  });
  server.Post("/control/offline", [&standin](const Req& req, Res& res) {
    standin.SetOffline(Param(req, "on", "1") == "1");
    Answer(req, res, true);
  });
  server.Post("/control/speech_failure", [&standin](const Req& req, Res& res) {
    standin.SetSpeechFailure(Param(req, "on", "1") == "1");
    Answer(req, res, true);
  });
  server.Post("/control/version", [&standin](const Req& req, Res& res) {
    standin.SetLatestVersion(Param(req, "version"), Param(req, "download", "1") == "1");
    Answer(req, res, true);
  });
}

}  // namespace lanling::standin
