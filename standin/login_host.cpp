// The login host: hands out QR codes, holds the login poll until the phone scans or confirms.
#include <algorithm>
#include <ctime>

#include "standin/media.h"
#include "standin/request_text.h"
#include "standin/service_state.h"

namespace lanling::standin {

// Each call creates a fresh code, records whether the desktop login was asked for, and makes it
// latest_uuid, the code that ScanLogin, ConfirmLogin and ExpireLogin act on.
void Standin::Impl::JsLogin(const Req& req, Res& res) {
  // Clients that want the desktop login say so inside their redirect_uri, which may come
  // percent-encoded or raw (with its own "?").
  const std::string query = RawQuery(req);
  const std::string redirect = DecodedParam(query, "redirect_uri").value_or("");
  // A separate mod parameter also selects desktop; an absent one compares unequal to "desktop".
  const bool desktop =
      redirect.find("mod=desktop") != std::string::npos || DecodedParam(query, "mod") == "desktop";
  std::string uuid;
  {
    std::lock_guard lock(mu);
    // A code is 10 generated characters followed by "==".
    uuid = CodeText(10) + "==";
    Code code;
    code.desktop = desktop;
    codes[uuid] = code;
    code_order.push_back(uuid);
    // codes is a ring of at most ring_size entries: with ring_size 3 the fourth call drops the
    // first code, whose picture then answers 404 and whose poll no longer finds it.
    if (code_order.size() > options.ring_size) {
      codes.erase(code_order.front());
      code_order.pop_front();
    }
    latest_uuid = uuid;
  }
  // Wakes held polls, so one whose code was just dropped can answer at once.
  state_cv.notify_all();
  res.set_content("window.QRLogin.code = 200; window.QRLogin.uuid = \"" + uuid + "\";",
                  "application/javascript");
}

// The text encoded into the QR picture.
std::string Standin::Impl::LoginUrl(const std::string& uuid) const {
  return "https://" + Host(HostRole::kLogin) + "/l/" + uuid;
}

void Standin::Impl::QrImage(const Req& req, Res& res) {
  // The capture of the "/qrcode/(.+)" route; an unknown or dropped code gets 404.
  const std::string uuid = req.matches.size() > 1 ? std::string(req.matches[1]) : "";
  bool known = false;
  {
    std::lock_guard lock(mu);
    known = codes.count(uuid) != 0;
  }
  if (!known) {
    res.status = 404;
    return;
  }
  bool jpeg = false;
  {
    std::lock_guard lock(mu);
    jpeg = conditions[static_cast<std::size_t>(Condition::kJpegQr)];
  }
  // The jpeg_qr condition makes the picture JPEG instead of PNG.
  if (jpeg) {
    res.set_content(QrJpeg(LoginUrl(uuid)), "image/jpeg");
  } else {
    res.set_content(QrPng(LoginUrl(uuid)), "image/png");
  }
}

void Standin::Impl::LoginPoll(const Req& req, Res& res) {
  const std::string uuid = DecodedParam(RawQuery(req), "uuid").value_or("");
  std::unique_lock lock(mu);
  const auto deadline = Clock::now() + options.login_poll_hold;
  // Looked up afresh after each wake: the ring may drop the code meanwhile.
  const auto find = [&]() -> Code* {
    const auto it = codes.find(uuid);
    return it == codes.end() ? nullptr : &it->second;
  };
  // The predicate is tested before waiting, so a change already pending is answered without
  // holding.
  state_cv.wait_until(lock, deadline, [&] {
    const Code* c = find();
    if (c == nullptr) return stopping || ConditionOn(Condition::kTicketOnce);
    return stopping || c->expired || c->state != c->reported || c->state == LoginState::kConfirmed;
  });
  Code* code = find();
  // A dropped code answers 400 only while ticket_once is on; otherwise it falls to 408.
  if ((code != nullptr && code->expired) ||
      (code == nullptr && !stopping && ConditionOn(Condition::kTicketOnce))) {
    res.set_content("window.code=400;", "application/javascript");
    return;
  }
  // A confirmed code is answered on every poll, not only on its first report.
  if (code == nullptr || stopping ||
      (code->state == code->reported && code->state != LoginState::kConfirmed)) {
    res.set_content("window.code=408;", "application/javascript");
    return;
  }
  // Recording the reported state makes the next poll hold: after a scan the first poll gets 201
  // and the second waits for the confirmation.
  code->reported = code->state;
  if (code->state == LoginState::kScanned) {
    res.set_content("window.code=201;window.userAvatar = 'data:img/jpg;base64," +
                        Base64Encode(AvatarJpeg()) + "';",
                    "application/javascript");
    return;
  }
  // The redirect goes to the web host chosen in ConfirmLogin, carrying the code's ticket.
  std::string uri = "https://" + Host(code->web) + kMmwebwx +
                    "webwxnewloginpage?ticket=" + code->ticket + "&uuid=" + uuid + "&lang=zh_CN";
  // Under the digits condition the address also carries the current Unix time in seconds.
  if (conditions[static_cast<std::size_t>(Condition::kDigitsInCodes)]) {
    uri += "&scan=" + std::to_string(std::time(nullptr));
  }
  res.set_content("window.code=200;\nwindow.redirect_uri=\"" + uri + "\";",
                  "application/javascript");
}

// The login poll lives on the login host and the pictures on the separate QR host.
void Standin::Impl::AddLoginHostRoutes() {
  const std::string mm = kMmwebwx;
  Route(HostRole::kLogin, "ANY", "/jslogin", Endpoint::kJsLogin,
        [this](auto& q, auto& s) { JsLogin(q, s); });
  Route(HostRole::kLogin, "GET", mm + "login", Endpoint::kLoginPoll,
        [this](auto& q, auto& s) { LoginPoll(q, s); });
  Route(HostRole::kQrImage, "GET", "/qrcode/(.+)", Endpoint::kQrImage,
        [this](auto& q, auto& s) { QrImage(q, s); });
}

std::string Standin::LatestUuid() const {
  std::lock_guard lock(impl_->mu);
  return impl_->latest_uuid;
}

LoginState Standin::LoginStateOf(const std::string& uuid) const {
  std::lock_guard lock(impl_->mu);
  const auto it = impl_->codes.find(uuid);
  // A code never handed out, or already dropped from the ring, reads as kNone.
  return it == impl_->codes.end() ? LoginState::kNone : it->second.state;
}

// Acts only on the latest code; returns false once that code has been dropped.
bool Standin::ExpireLogin() {
  {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->codes.find(impl_->latest_uuid);
    if (it == impl_->codes.end()) return false;
    it->second.expired = true;
  }
  impl_->state_cv.notify_all();
  return true;
}

bool Standin::ScanLogin() {
  {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->codes.find(impl_->latest_uuid);
    // A scan is accepted only from kWaiting, so repeating it returns false.
    if (it == impl_->codes.end() || it->second.state != LoginState::kWaiting) return false;
    it->second.state = LoginState::kScanned;
  }
  impl_->state_cv.notify_all();
  return true;
}

bool Standin::ConfirmLogin(HostRole web_host) {
  // Only the two web roles can receive the login.
  if (web_host != HostRole::kPrimaryWeb && web_host != HostRole::kSecondaryWeb) return false;
  {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->codes.find(impl_->latest_uuid);
    if (it == impl_->codes.end() || it->second.state != LoginState::kScanned) return false;
    it->second.state = LoginState::kConfirmed;
    it->second.web = web_host;
    // The ticket is "A" followed by 27 generated characters.
    it->second.ticket = "A" + impl_->CodeText(27);
  }
  impl_->state_cv.notify_all();
  return true;
}

}  // namespace lanling::standin
