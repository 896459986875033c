// A plain HTTP(S) client for talking to the stand-in the way any outside program would.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "standin/standin.h"
#include "tests/testing/fast_standin.h"

namespace lanling::testing {

inline std::unique_ptr<httplib::Client> ClientFor(const standin::Standin& standin,
                                                  standin::HostRole role) {
  const std::string scheme = standin::IsHttps(role) ? "https://" : "http://";
  auto client = std::make_unique<httplib::Client>(scheme + standin.Host(role));
  if (standin::IsHttps(role)) {
    client->set_ca_cert_path(standin.CaFile().c_str());
    client->enable_server_certificate_verification(true);
  }
  client->set_read_timeout(std::chrono::seconds(30));
  return client;
}

inline httplib::Result Get(const standin::Standin& standin, standin::HostRole role,
                           const std::string& target, const httplib::Headers& headers = {}) {
  // The temporary client is destroyed when the call returns; only the result outlives it.
  return ClientFor(standin, role)->Get(target, headers);
}

inline httplib::Result Post(const standin::Standin& standin, standin::HostRole role,
                            const std::string& target, const std::string& body,
                            const char* content_type = "application/json;charset=UTF-8",
                            const httplib::Headers& headers = {}) {
  // The default content type matches what a web client sends to the JSON session endpoints.
  return ClientFor(standin, role)->Post(target, headers, body, content_type);
}

// Sends `request` (a whole request, head and body) as raw bytes over TLS and returns the raw
// reply, for requests a well-behaved client library would not send as they are.
inline std::string RawExchange(const standin::Standin& standin, standin::HostRole role,
                               const std::string& request) {
  std::string reply;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Returns an empty reply when the context cannot be made, and also when connecting, verifying or
  // writing fails.
  if (ctx == nullptr) return reply;
  SSL_CTX_load_verify_locations(ctx, standin.CaFile().c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  BIO* bio = BIO_new_ssl_connect(ctx);
  BIO_set_conn_hostname(bio, standin.Host(role).c_str());
  if (BIO_do_connect(bio) == 1 &&
      BIO_write(bio, request.data(), static_cast<int>(request.size())) ==
          static_cast<int>(request.size())) {
    char chunk[4096];
    // Reads until the peer closes or errors, so the request must make the server close the
    // connection, for example with Connection: close.
    for (int n; (n = BIO_read(bio, chunk, sizeof(chunk))) > 0;) {
      reply.append(chunk, static_cast<std::size_t>(n));
    }
  }
  BIO_free_all(bio);
  SSL_CTX_free(ctx);
  return reply;
}

// A client signed in through the stand-in's own login, holding what a web client holds: the
// credentials of the ticket reply, the session cookies and the newest sync key.
inline constexpr const char* kMm = "/cgi-bin/mmwebwx-bin/";

// Construction performs the whole login, and ok() is true only when every step succeeded and
// webwxinit answered Ret 0. Any earlier failure leaves ok_ false and the credentials partly empty.
// The referenced Standin must outlive the client.
class SignedInClient {
 public:
  // Runs jslogin, scan, confirm, poll and the ticket exchange on `web`, then webwxinit.
  explicit SignedInClient(standin::Standin& standin,
                          standin::HostRole web = standin::HostRole::kPrimaryWeb)
      : standin_(standin), web_(web) {
    auto code =
        Get(standin, standin::HostRole::kLogin, "/jslogin?appid=wx5a1d3c7e9b2f4a6c&fun=new");
    if (!code || !standin.ScanLogin() || !standin.ConfirmLogin(web)) return;
    // The code is the first quoted string in the jslogin reply.
    const std::string uuid = Between(code->body, "\"", "\"");
    auto poll = Get(standin, standin::HostRole::kLogin,
                    std::string(kMm) + "login?loginicon=true&uuid=" + uuid + "&tip=0");
    if (!poll) return;
    // The first poll may still report the scan.
    if (poll->body.find("window.code=201") != std::string::npos) {
      poll = Get(standin, standin::HostRole::kLogin, std::string(kMm) + "login?uuid=" + uuid);
    }
    if (!poll) return;
    const std::string uri = Between(poll->body, "redirect_uri=\"", "\"");
    auto ticket = Get(standin, web, uri.substr(uri.find('/', std::string("https://").size())));
    if (!ticket || Between(ticket->body, "<ret>", "</ret>") != "0") return;
    credentials_.skey = Between(ticket->body, "<skey>", "</skey>");
    credentials_.wxsid = Between(ticket->body, "<wxsid>", "</wxsid>");
    credentials_.wxuin = Between(ticket->body, "<wxuin>", "</wxuin>");
    credentials_.pass_ticket = Between(ticket->body, "<pass_ticket>", "</pass_ticket>");
    // Init also stores the reply's SyncKey, which gives the client its first cursor.
    const nlohmann::json init = Init();
    ok_ = init.is_object() && init["BaseResponse"]["Ret"] == 0;
  }

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const standin::Standin::Credentials& credentials() const { return credentials_; }
  // Only the two cookies the session checks are sent, rebuilt from the ticket reply rather than
  // taken from Set-Cookie.
  [[nodiscard]] std::string Cookie() const {
    return "wxuin=" + credentials_.wxuin + "; wxsid=" + credentials_.wxsid;
  }
  [[nodiscard]] httplib::Headers CookieHeader() const { return {{"Cookie", Cookie()}}; }
  [[nodiscard]] nlohmann::json BaseRequest() const {
    return {{"Uin", std::stoll(credentials_.wxuin)},
            {"Sid", credentials_.wxsid},
            {"Skey", credentials_.skey},
            {"DeviceID", "e123456789012345"}};
  }
  // "1_701|2_706|3_650"
  [[nodiscard]] std::string KeyText() const {
    std::string text;
    // A null key_ iterates as empty, so KeyText gives "" before the first reply that carries a
    // SyncKey.
    for (const auto& item : key_["List"]) {
      if (!text.empty()) text += "|";
      text += std::to_string(item["Key"].get<long long>()) + "_" +
              std::to_string(item["Val"].get<long long>());
    }
    return text;
  }
  // Lets a test rewind or forge the cursor that Sync and SyncCheck send next.
  void set_key(nlohmann::json key) { key_ = std::move(key); }
  [[nodiscard]] const nlohmann::json& key() const { return key_; }

  // The session endpoints as a web client calls them; each reply is parsed JSON (null when it
  // is no JSON) and a reply's sync key becomes the client's.
  nlohmann::json Init() {
    return Json(Post("webwxinit?r=-1&lang=zh_CN&pass_ticket=" + credentials_.pass_ticket,
                     {{"BaseRequest", BaseRequest()}}));
  }
  nlohmann::json Sync() {
    // Sends the current key_, and Json replaces key_ with the reply's SyncKey when it has one.
    return Json(Post("webwxsync?sid=" + credentials_.wxsid + "&skey=" + credentials_.skey +
                         "&pass_ticket=" + credentials_.pass_ticket,
                     {{"BaseRequest", BaseRequest()}, {"SyncKey", key_}, {"rr", -1}}));
  }
  // Escapes skey, sid and the key text for the query, and sends the session cookies. The reply
  // bypasses Json, so key_ stays the same; no reply gives "".
  std::string SyncCheck(standin::HostRole push = standin::HostRole::kPrimaryPush) {
    auto reply = Get(standin_, push,
                     std::string(kMm) + "synccheck?r=1&skey=" + Escape(credentials_.skey) +
                         "&sid=" + Escape(credentials_.wxsid) + "&uin=" + credentials_.wxuin +
                         "&deviceid=e1&synckey=" + Escape(KeyText()) + "&_=2",
                     CookieHeader());
    return reply ? reply->body : std::string();
  }
  httplib::Result Post(const std::string& target, const nlohmann::json& body) {
    // Every session call goes to the web host chosen at sign-in, under the mmwebwx-bin prefix,
    // with the cookies.
    return testing::Post(standin_, web_, std::string(kMm) + target, body.dump(),
                         "application/json;charset=UTF-8", CookieHeader());
  }
  // Percent-encodes every byte but letters, digits and "-._~".
  static std::string Escape(const std::string& text) {
    std::string out;
    // Works on unsigned bytes, so each byte of a UTF-8 character is escaped on its own. For
    // example, "ab==" becomes "ab%3D%3D" and a space becomes "%20".
    for (const unsigned char c : text) {
      if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        // The high nibble of the byte comes first, then the low nibble.
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  }

 private:
  nlohmann::json Json(const httplib::Result& reply) {
    if (!reply) return nullptr;
    // Parses without exceptions, so a non-JSON body turns into null instead of throwing.
    nlohmann::json json = nlohmann::json::parse(reply->body, nullptr, false);
    if (json.is_discarded()) return nullptr;
    // Only an object that carries SyncKey moves the cursor; replies without one leave it as it
    // was.
    if (json.is_object() && json.contains("SyncKey")) key_ = json["SyncKey"];
    return json;
  }
  static std::string Between(const std::string& text, const std::string& left,
                             const std::string& right) {
    // Uses the first `left`, then the first `right` after it. If either is missing the result is
    // empty; for example, Between("a<x>1</x>", "<x>", "</x>") gives "1".
    const std::size_t from = text.find(left);
    if (from == std::string::npos) return {};
    const std::size_t start = from + left.size();
    const std::size_t end = text.find(right, start);
    return end == std::string::npos ? std::string() : text.substr(start, end - start);
  }

  standin::Standin& standin_;
  standin::HostRole web_;
  bool ok_ = false;
  standin::Standin::Credentials credentials_;
  // Null until the first reply that carries a SyncKey.
  nlohmann::json key_;
};

inline standin::Options FastOptions() { return FastStandinOptions(); }

}  // namespace lanling::testing
