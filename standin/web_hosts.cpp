// The two web hosts: the ticket exchange, init, sync, message pictures and logout, and the
// message queue a sync reply drains.
#include <algorithm>
#include <ctime>

#include "standin/request_text.h"
#include "standin/service_state.h"

namespace lanling::standin {
namespace {

constexpr const char* kContactUserName = "@c2a4e6b8d0f2a4c6e8b0d2f4a6c8e0b2";

}  // namespace

void Standin::Impl::ResetSyncKey() { sync_key = {{1, 700}, {2, 705}, {3, 650}}; }

Json Standin::Impl::SyncKeyJson() const {
  Json list = Json::array();
  for (const auto& [key, val] : sync_key) list.push_back({{"Key", key}, {"Val", val}});
  return {{"Count", sync_key.size()}, {"List", list}};
}

void Standin::Impl::HomePage(const Req&, Res& res) {
  res.set_header("Set-Cookie", "wxloadtime=" + std::to_string(std::time(nullptr)) + "; Path=/");
  res.set_header("Set-Cookie", "mm_lang=zh_CN; Path=/");
  res.set_header("Set-Cookie", "MM_WX_NOTIFY_STATE=1; Path=/");
  res.set_content(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>网页版</title>"
      "</head><body></body></html>",
      "text/html; charset=utf-8");
}

void Standin::Impl::Ticket(const Req& req, Res& res) {
  const std::string ticket = RawParam(RawQuery(req), "ticket").value_or("");
  Credentials c;
  {
    std::lock_guard lock(mu);
    const bool valid =
        !ticket.empty() && std::any_of(codes.begin(), codes.end(), [&](const auto& entry) {
          return entry.second.ticket == ticket && entry.second.state == LoginState::kConfirmed;
        });
    if (!valid) {
      res.set_content("<error><ret>1203</ret><message>当前登录环境异常。</message></error>",
                      "text/plain");
      return;
    }
    c.skey = "@crypt_" + Hex(8) + "_" + Hex(32);
    // Characters that the program must percent-encode in some requests and not in others.
    c.wxsid = Letters(6) + "/" + Letters(6) + "+" + Letters(3);
    c.wxuin = std::to_string(1000000000 + rng() % 1000000000);
    c.pass_ticket = Letters(24) + Hex(16);
    credentials = c;
    dropped = false;
    ResetSyncKey();
  }
  state_cv.notify_all();
  res.set_header("Set-Cookie", "wxuin=" + c.wxuin + "; Path=/");
  res.set_header("Set-Cookie", "wxsid=" + c.wxsid + "; Path=/");
  res.set_header("Set-Cookie", "webwx_data_ticket=gSc" + ticket + "; Path=/");
  res.set_header("Set-Cookie", "webwxuvid=" + ticket + "uv; Path=/");
  res.set_content("<error><ret>0</ret><message></message><skey>" + c.skey + "</skey><wxsid>" +
                      c.wxsid + "</wxsid><wxuin>" + c.wxuin + "</wxuin><pass_ticket>" +
                      c.pass_ticket + "</pass_ticket><isgrayscale>1</isgrayscale></error>",
                  "text/plain");
}

void Standin::Impl::Init(const Req&, Res& res) {
  Json reply;
  {
    std::lock_guard lock(mu);
    reply["BaseResponse"] = {{"Ret", 0}, {"ErrMsg", ""}};
    reply["Count"] = 0;
    reply["ContactList"] = Json::array();
    reply["SyncKey"] = SyncKeyJson();
    reply["User"] = {{"Uin", credentials ? std::stoll(credentials->wxuin) : 0},
                     {"UserName", options.user_name},
                     {"NickName", options.nick_name},
                     {"HeadImgUrl", "/cgi-bin/mmwebwx-bin/webwxgeticon"},
                     {"Sex", 0},
                     {"Signature", ""}};
    reply["ChatSet"] = "filehelper,";
    reply["SKey"] = credentials ? credentials->skey : "";
    reply["SystemTime"] = std::time(nullptr);
  }
  res.set_content(reply.dump(-1, ' ', false, Json::error_handler_t::replace), "text/plain");
}

void Standin::Impl::Sync(const Req&, Res& res) {
  Json reply;
  {
    std::lock_guard lock(mu);
    Json list = Json::array();
    for (auto& message : pending) list.push_back(std::move(message));
    pending.clear();
    for (auto& [key, val] : sync_key) {
      if (key <= 2) val += 1;
    }
    reply["BaseResponse"] = {{"Ret", 0}, {"ErrMsg", ""}};
    reply["AddMsgCount"] = list.size();
    reply["AddMsgList"] = std::move(list);
    reply["ModContactCount"] = 0;
    reply["ModContactList"] = Json::array();
    reply["DelContactCount"] = 0;
    reply["DelContactList"] = Json::array();
    reply["ContinueFlag"] = 0;
    reply["SyncKey"] = SyncKeyJson();
    reply["SKey"] = "";
    reply["SyncCheckKey"] = SyncKeyJson();
  }
  res.set_content(reply.dump(-1, ' ', false, Json::error_handler_t::replace), "text/plain");
}

void Standin::Impl::MessageImage(const Req& req, Res& res) {
  const std::string id = RawParam(RawQuery(req), "MsgID").value_or("");
  std::lock_guard lock(mu);
  const auto it = images.find(id);
  if (it == images.end()) {
    res.status = 404;
    return;
  }
  res.set_content(it->second, "image/jpeg");
}

void Standin::Impl::Logout(const Req&, Res& res) {
  {
    std::lock_guard lock(mu);
    dropped = true;
  }
  state_cv.notify_all();
  res.set_content("<html><body>logout</body></html>", "text/html");
}

void Standin::Impl::AddWebHostRoutes() {
  const std::string mm = kMmwebwx;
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
  }
}

std::optional<Standin::Credentials> Standin::SessionCredentials() const {
  std::lock_guard lock(impl_->mu);
  return impl_->credentials;
}

std::string Standin::SyncKeyText() const {
  std::lock_guard lock(impl_->mu);
  std::string text;
  for (const auto& [key, val] : impl_->sync_key) {
    if (!text.empty()) text += "|";
    text += std::to_string(key) + "_" + std::to_string(val);
  }
  return text;
}

std::vector<std::string> Standin::Deliver(std::vector<Message> messages) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(impl_->mu);
    for (Message& m : messages) {
      const std::string id = std::to_string(impl_->next_msg_id++);
      ids.push_back(id);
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
      impl_->pending.push_back(std::move(json));
    }
  }
  impl_->state_cv.notify_all();
  return ids;
}

std::string Standin::DeliverPayment(const PaymentNotice& notice) {
  return Deliver({PaymentMessage(notice)}).front();
}

std::size_t Standin::PendingMessages() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pending.size();
}

void Standin::DropSession() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->dropped = true;
  }
  impl_->state_cv.notify_all();
}

}  // namespace lanling::standin
