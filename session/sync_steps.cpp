// The signed-in steps of the session: the sync check, the sync and the sign-out.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payment/time_helpers.h"
#include "session/poll_replies.h"
#include "session/web_session.h"
#include "support/formats/json_doc.h"
#include "support/text/text.h"

namespace lanling {
namespace {

constexpr std::string_view kMmwebwx = "/cgi-bin/mmwebwx-bin/";
// Copies the text with every `from` character replaced by `to`. SyncCheck uses it to encode '@' as
// "%40" and '|' as "%7C".
std::string ReplaceAll(std::string_view text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// from_chars reads a leading number and stops at the first character that is not part of it, so
// "12abc" gives 12. Empty or non-numeric text, a leading '+' or a leading space gives 0.
double NumberValue(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  return error == std::errc() ? value : 0;
}

// "1_700|2_705" gives "1_700" and "2_705". Text with no bar gives itself, and two adjacent bars
// give an empty piece between them.
std::vector<std::string_view> SplitAtBars(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;  // no key, no pairs
  std::size_t from = 0;
  while (true) {
    const std::size_t bar = text.find('|', from);
    // When no bar is left, the length is npos, so substr takes the rest of the text.
    parts.push_back(text.substr(from, bar == std::string_view::npos ? bar : bar - from));
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  return parts;
}

// Builds the webwxsync JSON body: BaseRequest holds the credentials and a fresh device id, SyncKey
// holds a count and a list of Key/Val pairs, and rr holds a random negative number.
std::string SyncBody(const SessionFields& fields) {
  JsonDoc base;
  JsonDoc root;
  JsonDoc keys;
  JsonDoc item;

  base.SetNumber("Uin", NumberValue(fields.wxuin));
  base.SetText("Sid", fields.wxsid);
  base.SetText("Skey", fields.skey);
  base.SetText("DeviceID", DeviceId());
  root.SetText("BaseRequest", base.ToText(), true);
  // `base` is emptied so it can be reused as the SyncKey object.
  base.Clear();

  // Count is the number of underscores, so "1_700|2_705" gives 2. This matches the number of pairs
  // only while each pair holds exactly one underscore.
  const auto underscores = std::count(fields.sync_key.begin(), fields.sync_key.end(), '_');
  base.SetNumber("Count", static_cast<double>(underscores));
  keys.Reset(5);
  int j = 0;
  for (const std::string_view pair : SplitAtBars(fields.sync_key)) {
    item.Clear();
    // Key is read from before the first '_' and Val from after the last one, so "1_700" gives Key
    // 1 and Val 700.
    item.SetNumber("Key", NumberValue(TextBefore(pair, "_")));
    item.SetNumber("Val", NumberValue(TextAfterLast(pair, "_")));
    keys.SetItem(j++, item.ToText(), true);
  }
  base.SetText("List", keys.ToText(), true);
  root.SetText("SyncKey", base.ToText(), true);
  // rr is "-1728" followed by six random digits, read as a number, for example -1728123456.
  root.SetNumber("rr", NumberValue("-1728" + RandomDigits(6)));

  std::string body = root.ToText();
  // Every backslash is removed from the written text, including any that the JSON writer produced
  // as escapes.
  std::erase(body, '\\');
  return body;
}

// "1_701|2_706|3_650" from the reply's SyncKey.List; empty when it has none.
std::string SyncKeyOf(const JsonDoc& reply) {
  std::string key;
  const int count = reply.Count("SyncKey.List");
  // A reply without a SyncKey.List gives a count of 0, and the key stays empty.
  for (int i = 0; i < count; ++i) {
    const std::string at = "SyncKey.List[" + std::to_string(i) + "].";
    key += reply.GetText(at + "Key") + "_" + reply.GetText(at + "Val") + "|";
  }
  // Drops the trailing '|' that the loop leaves after the last pair.
  if (!key.empty()) key.pop_back();
  return key;
}

}  // namespace

// One snapshot supplies every field of the URL, so all of them come from the same state even if
// another thread writes meanwhile.
SyncCheckResult WebSession::SyncCheck(int& new_messages) {
  const SessionFields fields = Snapshot();
  const std::string device_id = DeviceId();
  const std::string r = MillisTimestamp();
  // Only the skey and the sync key get character replacement; the sid goes through UrlEncode and
  // the uin goes in as it is.
  const std::string skey = ReplaceAll(fields.skey, '@', "%40");
  const std::string sid = UrlEncode(fields.wxsid, true, true);
  const std::string sync_key = ReplaceAll(fields.sync_key, '|', "%7C");
  const std::string t = MillisTimestamp();
  const std::string url = "https://" + fields.push_host + std::string(kMmwebwx) +
                          "synccheck?r=" + r + "&skey=" + skey + "&sid=" + sid +
                          "&uin=" + fields.wxuin + "&deviceid=" + device_id +
                          "&synckey=" + sync_key + "&_=" + t;

  HttpFetchArgs args;
  args.header_lines = "Referer: https://" + fields.web_host + "/";
  // The reply is converted to GBK before it is read, so it matches the session's GBK fields.
  const std::string text = Utf8ToGbk(FetchWithSessionCookies(url, std::move(args)));

  const SyncCheckReply reply = ReadSyncCheckReply(text);
  // When the reply carried no selector, `new_messages` keeps whatever value the caller passed in.
  if (reply.new_messages) new_messages = *reply.new_messages;
  return reply.result;
}

SyncResult WebSession::Sync(std::vector<WebMessage>& messages) {
  // The vector is cleared first, so a failed request leaves no old messages behind.
  messages.clear();
  const SessionFields fields = Snapshot();

  HttpFetchArgs args;
  args.method = kHttpPost;
  args.body = SyncBody(fields);
  args.reply_cap = kJsonReplyCapBytes;
  const std::string url = "https://" + fields.web_host + std::string(kMmwebwx) +
                          "webwxsync?sid=" + fields.wxsid + "&skey=" + fields.skey +
                          "&pass_ticket=" + fields.pass_ticket;
  JsonDoc root;
  root.ParseUtf8(FetchWithSessionCookies(url, std::move(args)));
  const int count = root.Count("AddMsgList");
  // A failed parse or a reply with no AddMsgList gives a count of 0 and an empty vector.
  messages.resize(static_cast<std::size_t>(count));

  SyncResult result;
  const std::string ret = root.GetText("BaseResponse.Ret");
  // A missing Ret does not end the session; a present one is read as an integer and checked by
  // EndsSession.
  result.session_ended = !ret.empty() && EndsSession(IntegerValue(ret));
  // A reply without a usable key leaves the old one, so the next sync asks for the same news.
  std::string next_key = SyncKeyOf(root);
  if (!next_key.empty()) {
    // When the server returns the key that was sent, it is still stored but key_advanced stays
    // false.
    result.key_advanced = next_key != fields.sync_key;
    Set(&SessionFields::sync_key, std::move(next_key));
  }

  // This uses the skey from the snapshot taken at the start, not a value stored during this call.
  const std::string image_skey = ReplaceAll(fields.skey, '@', "%40");
  const std::string user_name = Get(&SessionFields::user_name);
  for (int i = 0; i < count; ++i) {
    WebMessage& message = messages[static_cast<std::size_t>(i)];
    const std::string at = "AddMsgList[" + std::to_string(i) + "].";
    message.FromUserName = root.GetText(at + "FromUserName");
    message.ToUserName = root.GetText(at + "ToUserName");
    message.MsgType = root.GetText(at + "MsgType");
    message.Content = root.GetText(at + "Content");
    if (FindText(message.Content, "&lt;img length=") != 0) {
      const std::string image_url = "https://" + fields.web_host + std::string(kMmwebwx) +
                                    "webwxgetmsgimg?&MsgID=" + root.GetText(at + "MsgId") +
                                    "&skey=" + image_skey + "&type=slave";
      // Part of a picture is no picture.
      message.ImageData = FetchWithSessionCookies(image_url, {.whole_body_only = true});
    }
    // For type 37 the sender is replaced by RecommendInfo.UserName, so FromOther below compares
    // against that name instead.
    if (message.MsgType == "37") {
      message.RecommendTicket = root.GetText(at + "RecommendInfo.Ticket");
      message.FromUserName = root.GetText(at + "RecommendInfo.UserName");
      message.RecommendNickName = root.GetText(at + "RecommendInfo.NickName");
    }
    // FromOther is 0 only when the sender equals the session's own user name; every other sender,
    // an empty one included, gives 1.
    message.FromOther = message.FromUserName == user_name ? 0 : 1;
  }
  return result;
}

// The stop token goes into the fetch, so a stop can cut the request off. The reply is read and
// thrown away.
void WebSession::Logout(std::stop_token stop) {
  const SessionFields fields = Snapshot();
  HttpFetchArgs args;
  args.method = kHttpPost;
  args.stop = std::move(stop);
  args.body = "sid=" + fields.wxsid + "&uin=" + fields.wxuin;
  const std::string url = "https://" + fields.web_host + std::string(kMmwebwx) +
                          "webwxlogout?redirect=1&type=0&skey=" + fields.skey;
  (void)Utf8ToGbk(FetchWithSessionCookies(url, std::move(args)));
}

}  // namespace lanling
