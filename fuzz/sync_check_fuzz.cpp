// The sync-check reply reader. Parts: a reply as it came, then bytes making a result code and a
// selector. Any reply reads consistently (an ended session brings no news); a well-formed reply
// reads back the numbers it was written with.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "session/poll_replies.h"

namespace {

using lanling::fuzz::Require;

long long NumberFrom(std::string_view bytes, std::size_t at) {
  char raw[sizeof(long long)] = {};
  if (at < bytes.size()) bytes.copy(raw, sizeof raw, at);
  long long value = 0;
  std::memcpy(&value, raw, sizeof value);
  // Small values are the interesting ones; keep them likely.
  if (bytes.size() <= at + 2) value %= 2000;
  return value;
}

void CheckAnyReply(std::string_view text) {
  const lanling::SyncCheckReply reply = lanling::ReadSyncCheckReply(text);
  Require(reply.result.session_ended ==
              (reply.result.retcode && lanling::EndsSession(*reply.result.retcode)),
          "the session ends exactly on an ending result code");
  Require(!reply.result.session_ended || !reply.new_messages,
          "an ended session brings no news");
  Require(!reply.new_messages || *reply.new_messages == 0 || *reply.new_messages == 1,
          "news is 0 or 1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lanling::fuzz::SplitInput(data, size, 2);
  CheckAnyReply(parts[0]);

  const long long retcode = NumberFrom(parts[1], 0);
  const long long selector = NumberFrom(parts[1], sizeof(long long));
  const std::string text = "window.synccheck={retcode:\"" + std::to_string(retcode) +
                           "\",selector:\"" + std::to_string(selector) + "\"}";
  const lanling::SyncCheckReply reply = lanling::ReadSyncCheckReply(text);
  Require(reply.result.retcode == retcode, "the result code reads back");
  const bool ends = retcode >= 1100 && retcode <= 1102;
  Require(reply.result.session_ended == ends, "1100 to 1102 end the session");
  if (ends) {
    Require(!reply.new_messages, "an ended session brings no news");
  } else if (selector == 0) {
    Require(reply.new_messages == 0, "selector 0: nothing new");
  } else if (selector > 0) {
    Require(reply.new_messages == 1, "a positive selector: news");
  } else {
    Require(!reply.new_messages, "a negative selector changes nothing");
  }
  CheckAnyReply(text);
  return 0;
}
