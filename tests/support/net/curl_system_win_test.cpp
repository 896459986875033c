// Schannel's curl refuses options of other TLS back ends (a CA folder among them); one refused
// option makes every transfer fail before it starts.
#include <gtest/gtest.h>

#include "support/net/curl_transfer.h"

namespace lanling::curl {
namespace {

TEST(CurlSystemWin, PlainRequestGetsPastSetUp) {
  // Port 1 on the loopback: nothing listens, so the request fails while connecting, not before.
  Request request;
  request.url = "http://127.0.0.1:1/";
  request.connect_timeout_ms = 5000;
  const Reply reply = Perform(request);
  EXPECT_EQ(reply.stage, Stage::kConnect);
}

}  // namespace
}  // namespace lanling::curl
