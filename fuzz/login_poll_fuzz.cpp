// The login-poll reply reader. Parts: a reply as it came, avatar bytes, a host and the rest of a
// redirect address. Any reply reads as one of the five codes with only that code's fields; a
// scanned reply gives back the avatar it carried and a confirmed one its address and host.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "session/poll_replies.h"
#include "support/text/text.h"

namespace {

using lanling::fuzz::Require;
using lanling::fuzz::Without;

void CheckAnyReply(std::string_view text) {
  const lanling::LoginPollReply reply = lanling::ReadLoginPollReply(text);
  constexpr int kCodes[] = {lanling::kLoginWaiting, lanling::kLoginScanned,
                            lanling::kLoginConfirmed, lanling::kLoginExpired,
                            lanling::kLoginUnknown};
  Require(std::find(std::begin(kCodes), std::end(kCodes), reply.code) != std::end(kCodes),
          "a reply reads as one of the five codes");
  Require(reply.code == lanling::kLoginScanned || reply.avatar.empty(),
          "only a scanned reply brings an avatar");
  Require(reply.code == lanling::kLoginConfirmed ||
              (reply.redirect_uri.empty() && reply.web_host.empty()),
          "only a confirmed reply brings an address");
  Require(reply.web_host.find('/') == std::string::npos &&
              reply.redirect_uri.find(reply.web_host) != std::string::npos,
          "the host is a slash-free piece of the address");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lanling::fuzz::SplitInput(data, size, 4);
  CheckAnyReply(parts[0]);

  const std::string avatar(parts[1]);
  const std::string scanned = "window.code=201;window.userAvatar = 'data:img/jpg;base64," +
                              lanling::Base64Encode(avatar) + "';";
  const lanling::LoginPollReply seen = lanling::ReadLoginPollReply(scanned);
  Require(seen.code == lanling::kLoginScanned, "a scanned reply reads as scanned");
  Require(seen.avatar == avatar, "the avatar reads back byte for byte");

  const std::string host = Without(parts[2], "/\"");
  const std::string address = "https://" + host + "/" + Without(parts[3], "\"");
  const std::string confirmed = "window.code=200;\nwindow.redirect_uri=\"" + address + "\";";
  const lanling::LoginPollReply signed_in = lanling::ReadLoginPollReply(confirmed);
  Require(signed_in.code == lanling::kLoginConfirmed, "a confirmed reply reads as confirmed");
  Require(signed_in.redirect_uri == address, "the address reads back whole");
  Require(signed_in.web_host == host, "the host is the address's host");
  return 0;
}
