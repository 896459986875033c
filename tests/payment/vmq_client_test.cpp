#include "payment/vmq_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "payment/time_helpers.h"
#include "support/text/gbk.h"
#include "tests/testing/vmq_receiver.h"

namespace lanling {
namespace {

using std::chrono::seconds;
using testing::VmqReceiver;

// Signatures worked out apart from the code (md5sum over the fields as the server joins them).
TEST(VmqClientTest, RequestsCarryTheFieldsAndSignaturesTheServerRecomputes) {
  const VmqServer server{"shop.example/", "k3y"};
  EXPECT_EQ(VmqHeartbeatUrl(server, 1'700'000'000'000),
            "http://shop.example/appHeart?t=1700000000000&sign=60c4582fee114ae0a749071cc5d3463b");
  EXPECT_EQ(VmqPushUrl(server, "12.50", 1'700'000'000'000),
            "http://shop.example/appPush?t=1700000000000&type=1&price=12.50"
            "&sign=7b5019e2cef72e8b1441a8a2118bbe48");
  // A key from sz.ini is GBK; the server signs over its UTF-8 bytes.
  EXPECT_EQ(VmqHeartbeatUrl({"https://pay.example", "密钥"_gbk}, 1'700'000'000'000),
            "https://pay.example/appHeart?t=1700000000000&sign=356bb34e42f2a1ae17e42e19cc6636ed");
}

TEST(VmqClientTest, EachVerdictOfTheServerIsToldApart) {
  struct Case {
    const char* name;
    std::string client_key;
    std::function<void(VmqReceiver&)> set_up;
    std::int64_t client_clock_offset_ms;
    VmqAnswer heartbeat;
    VmqAnswer push;
    std::size_t taken;
  };
  const auto nothing = [](VmqReceiver&) {};
  const Case cases[] = {
      {"right key", "密钥"_gbk, nothing, 0, VmqAnswer::kTaken, VmqAnswer::kTaken, 1},
      {"wrong key", "key", nothing, 0, VmqAnswer::kWrongKey, VmqAnswer::kWrongKey, 0},
      {"client 45 s behind", "密钥"_gbk, nothing, -45'000, VmqAnswer::kTaken, VmqAnswer::kTaken, 1},
      {"client 55 s behind", "密钥"_gbk, nothing, -55'000, VmqAnswer::kClockSkew,
       VmqAnswer::kClockSkew, 0},
      {"server 55 s ahead", "密钥"_gbk,
       [](VmqReceiver& r) { r.SetClockAhead(std::chrono::seconds(55)); }, 0, VmqAnswer::kClockSkew,
       VmqAnswer::kClockSkew, 0},
      {"callback fails", "密钥"_gbk, [](VmqReceiver& r) { r.SetCallbackFails(true); }, 0,
       VmqAnswer::kTaken, VmqAnswer::kCallbackFailed, 1},
      {"reply lost", "密钥"_gbk, [](VmqReceiver& r) { r.SetLoseReplies(true); }, 0,
       VmqAnswer::kTaken, VmqAnswer::kNoVerdict, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VmqReceiver receiver("密钥");
    c.set_up(receiver);
    const VmqServer server{receiver.Address() + "/", c.client_key};
    EXPECT_EQ(VmqHeartbeat(server, UnixMillisecondsNow() + c.client_clock_offset_ms).answer,
              c.heartbeat);
    const VmqResult push =
        VmqPush(server, "12.50", UnixMillisecondsNow() + c.client_clock_offset_ms);
    EXPECT_EQ(push.answer, c.push);
    EXPECT_EQ(receiver.Taken(), std::vector<std::string>(c.taken, "1:12.50"));
    if (c.push == VmqAnswer::kWrongKey) {
      EXPECT_EQ(push.message, "签名校验不通过"_gbk);
    }
  }
}

TEST(VmqClientTest, ARequestThatNeverLeftIsToldFromOneWhoseReplyWentAmiss) {
  const VmqServer refusing{"http://127.0.0.1:" + std::to_string(testing::RefusingPort()), "k"};
  EXPECT_EQ(VmqPush(refusing, "1.00", UnixMillisecondsNow()).answer, VmqAnswer::kNotSent);

  VmqReceiver receiver("k");
  // The server answers, but not with a verdict: the push may or may not have been handled.
  const VmqServer wrong_path{receiver.Address() + "/shop", "k"};
  EXPECT_EQ(VmqPush(wrong_path, "1.00", UnixMillisecondsNow()).answer, VmqAnswer::kNoVerdict);
  EXPECT_EQ(receiver.Requests(), 1u);
}

}  // namespace
}  // namespace lanling
