/*
 * Reads the login host's and the sync check's replies by plain text search. LoginCodeOf serves
 * both login readers and takes only the number right after its marker. IntegerValue turns a reply
 * value into a number, with 0 for anything it cannot read.
 */
#include "session/poll_replies.h"

#include <charconv>

#include "support/text/text.h"

namespace lanling {
namespace {

// The number the login host puts after `marker` and "="; 0 when the reply has none. Only this
// number counts: the rest of a reply (an avatar, an address with a timestamp, a ticket, a uuid)
// may hold any digits at all.
int LoginCodeOf(std::string_view text, std::string_view marker) {
  std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return kLoginUnknown;
  at += marker.size();
  const auto skip_blanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  skip_blanks();
  if (at >= text.size() || text[at] != '=') return kLoginUnknown;
  ++at;
  skip_blanks();
  int code = 0;
  int digits = 0;
  // At most four digits are read, and a fifth makes the reply unknown. Example: "window.code =
  // 201;" gives 201, "window.code=12345" gives 0.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4; ++at, ++digits) {
    code = code * 10 + (text[at] - '0');
  }
  if (digits == 0 || (at < text.size() && text[at] >= '0' && text[at] <= '9')) {
    return kLoginUnknown;
  }
  return code;
}

}  // namespace

bool EndsSession(long long code) { return code == 1100 || code == 1101 || code == 1102; }

long long IntegerValue(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  // from_chars stops at the first non-digit, so "12abc" gives 12. Text with no leading number, or
  // a number beyond the range of long long, gives 0.
  return error == std::errc() ? value : 0;
}

int JsLoginCode(std::string_view text) { return LoginCodeOf(text, "window.QRLogin.code"); }

LoginPollReply ReadLoginPollReply(std::string_view text) {
  LoginPollReply reply;
  const int code = LoginCodeOf(text, "window.code");
  // Any other code, a well-formed one included, leaves the reply at kLoginUnknown.
  if (code == kLoginWaiting || code == kLoginExpired) {
    reply.code = code;
  } else if (code == kLoginScanned) {
    reply.code = code;
    std::string base64 = TextBetween(text, "base64,", "'");
    reply.avatar = Base64Decode(base64);
  } else if (code == kLoginConfirmed) {
    reply.code = code;
    reply.redirect_uri = TextBetween(text, "redirect_uri=\"", "\"");
    reply.web_host = TextBetween(reply.redirect_uri, "//", "/");
  }
  return reply;
}

SyncCheckReply ReadSyncCheckReply(std::string_view text) {
  SyncCheckReply reply;
  const std::string retcode_text = TextBetween(text, "retcode:\"", "\"");
  if (!retcode_text.empty()) reply.result.retcode = IntegerValue(retcode_text);
  // A reply without a retcode reads as 0 and does not end the session.
  if (EndsSession(reply.result.retcode.value_or(0))) {
    reply.result.session_ended = true;
    return reply;
  }
  const long long selector = IntegerValue(TextBetween(text, "selector:\"", "\""));
  // A negative selector leaves new_messages unset.
  if (selector == 0) reply.new_messages = 0;
  if (selector > 0) reply.new_messages = 1;
  return reply;
}

}  // namespace lanling
