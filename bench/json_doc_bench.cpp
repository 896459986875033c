// Parsing one sync reply with 100 messages and reading what the sync loop reads from it.
#include <benchmark/benchmark.h>

#include <string>

#include "support/formats/json_doc.h"
#include "support/text/gbk.h"
#include "support/text/text.h"

// The same parse and reads with the fastest parsers we know, as yardsticks in the same run.
#if __has_include(<rapidjson/document.h>)
#define LANLING_HAVE_RAPIDJSON 1
#include <rapidjson/document.h>
#endif
#ifdef LANLING_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace lanling {
namespace {

std::string SyncReplyUtf8() {
  const std::string content =
      "&lt;msg&gt;&lt;appmsg appid=\\\"\\\" sdkver=\\\"0\\\"&gt;&lt;title&gt;微信支付收款12.50元"
      "&lt;/title&gt;&lt;des&gt;收款金额￥12.50&lt;br/&gt;付款方备注无&lt;br/&gt;汇总今日第"
      "3笔收款，共计￥36.20&lt;br/&gt;备注收款成功，已存入零钱。点击可查看详情&lt;/des&gt;"
      "&lt;url&gt;https://payapp.weixin.qq.com/payf2f/jumpf2fbill?timestamp=1700000000&amp;"
      "openid=abcdefghijklmnopqrstuvwxyz&lt;/url&gt;&lt;mmreader&gt;&lt;category type=\\\"0\\\" "
      "count=\\\"1\\\"&gt;&lt;name&gt;微信支付&lt;/name&gt;&lt;topnew&gt;&lt;width&gt;0&lt;/width"
      "&gt;&lt;/topnew&gt;&lt;item&gt;&lt;title&gt;微信支付收款12.50元&lt;/title&gt;"
      "&lt;digest&gt;收款金额￥12.50\\n付款方备注无\\n汇总今日第3笔收款\\n&lt;/digest&gt;"
      "&lt;/item&gt;&lt;/category&gt;&lt;/mmreader&gt;&lt;/appmsg&gt;&lt;/msg&gt;";
  // The reply is assembled as one JSON object: a header, then 100 message objects, then the tail
  // carrying the sync key.
  std::string reply = R"({"BaseResponse":{"Ret":0,"ErrMsg":""},"AddMsgCount":100,"AddMsgList":[)";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) reply += ',';
    // Ids are 4 000 000 000 000 000 000 plus the index; for i = 7 this gives
    // "4000000000000000007". The value fits in unsigned long long and also in int64, which matters
    // because it is written again below, unquoted, as NewMsgId.
    const std::string id = std::to_string(4'000'000'000'000'000'000ULL + static_cast<unsigned>(i));
    // FromUserName gets the index appended, so each message differs; ToUserName and Content are
    // the same in every message. The content's \\\" becomes \" in the JSON text, which keeps the
    // string valid.
    reply += R"({"MsgId":")" + id +
             R"(","FromUserName":"@6f3c1a2b9d8e7f60a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6)" +
             std::to_string(i) +
             R"(","ToUserName":"@@b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9",)"
             R"("MsgType":49,"Content":")" +
             content +
             R"(","Status":3,"ImgStatus":1,"CreateTime":1700000000,)"
             R"("VoiceLength":0,"PlayLength":0,"FileName":"微信支付收款12.50元","FileSize":"",)"
             R"("MediaId":"","Url":"","AppMsgType":5,"StatusNotifyCode":0,)"
             R"("StatusNotifyUserName":"","RecommendInfo":{"UserName":"","NickName":"","QQNum":0,)"
             R"("Province":"","City":"","Content":"","Signature":"","Alias":"","Scene":0,)"
             R"("VerifyFlag":0,"AttrStatus":0,"Sex":0,"Ticket":"","OpCode":0},"ForwardFlag":0,)"
             R"("AppInfo":{"AppID":"","Type":0},"HasProductId":0,"Ticket":"","ImgHeight":0,)"
             R"("ImgWidth":0,"SubMsgType":0,"NewMsgId":)" +
             id + R"(,"OriContent":"","EncryFileName":"%E5%BE%AE%E4%BF%A1"})";
  }
  // The sync key list has four entries, matching its Count of 4.
  reply +=
      R"(],"ModContactCount":0,"ModContactList":[],"DelContactCount":0,"DelContactList":[],)"
      R"("ModChatRoomMemberCount":0,"ModChatRoomMemberList":[],"Profile":{"BitFlag":0},)"
      R"("ContinueFlag":0,"SyncKey":{"Count":4,"List":[{"Key":1,"Val":680000001},)"
      R"({"Key":2,"Val":680000123},{"Key":3,"Val":680000100},{"Key":1000,"Val":1700000000}]},)"
      R"("SKey":"@crypt_12ab34cd_0123456789abcdef0123456789abcdef","SyncCheckKey":{"Count":0,"List":[]}})";
  return reply;
}

// This GBK form of the reply is what Parse receives; ParseUtf8 gets the UTF-8 form above.
std::string SyncReply() { return Gbk(SyncReplyUtf8()); }

// The return code, each message's fields and the next sync key, as GBK texts; their total size.
std::size_t ReadWhatTheSyncReads(const JsonDoc& doc) {
  // Numbers such as Ret, MsgType, Key and Val are read through GetText as well, so every field
  // comes back as text.
  std::size_t total = doc.GetText("BaseResponse.Ret").size();
  // Paths take the form "AddMsgList[3].Content". A new path string is built for each message, and
  // that work is part of the measured reads.
  const int count = doc.Count("AddMsgList");
  for (int i = 0; i < count; ++i) {
    const std::string prefix = "AddMsgList[" + std::to_string(i) + "].";
    total += doc.GetText(prefix + "FromUserName").size();
    total += doc.GetText(prefix + "ToUserName").size();
    total += doc.GetText(prefix + "MsgType").size();
    total += doc.GetText(prefix + "Content").size();
  }
  const int keys = doc.Count("SyncKey.List");
  for (int i = 0; i < keys; ++i) {
    const std::string prefix = "SyncKey.List[" + std::to_string(i) + "].";
    total += doc.GetText(prefix + "Key").size() + doc.GetText(prefix + "Val").size();
  }
  // Summing the lengths gives a result that depends on every read, so the compiler cannot drop any
  // of them.
  return total;
}

void BM_ParseSyncReplyAndReadMessages(benchmark::State& state) {
  const std::string reply = SyncReply();
  for (auto _ : state) {
    // A new JsonDoc each iteration puts the full parse cost into every measurement.
    JsonDoc doc;
    if (!doc.Parse(reply)) state.SkipWithError("reply did not parse");
    benchmark::DoNotOptimize(ReadWhatTheSyncReads(doc));
  }
  // Bytes processed is iterations times reply size, which lets the library report throughput in
  // bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(reply.size()));
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_ParseSyncReplyAndReadMessages)->Unit(benchmark::kMicrosecond);

// The sync step as the session takes it: the reply's UTF-8 bytes in, the fields it reads out in
// GBK (the messages, the return code and the next sync key).
void BM_SyncStepFromUtf8Reply(benchmark::State& state) {
  const std::string reply = SyncReplyUtf8();
  for (auto _ : state) {
    JsonDoc doc;
    // Beside the GBK benchmark above, this difference shows the cost of handling UTF-8 input
    // inside the same parse and reads.
    if (!doc.ParseUtf8(reply)) state.SkipWithError("reply did not parse");
    benchmark::DoNotOptimize(ReadWhatTheSyncReads(doc));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(reply.size()));
}
BENCHMARK(BM_SyncStepFromUtf8Reply)->Unit(benchmark::kMicrosecond);

#ifdef LANLING_HAVE_RAPIDJSON
// The same step with RapidJSON: it parses the UTF-8 reply, and the strings read convert to GBK.
void BM_RapidJsonSyncStepFromUtf8Reply(benchmark::State& state) {
  const std::string reply = SyncReplyUtf8();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(reply.data(), reply.size());
    if (doc.HasParseError()) state.SkipWithError("reply did not parse");
    // Numbers are converted back to text and strings to GBK, so the outputs and their sizes match
    // what JsonDoc's GetText returns.
    std::size_t total = std::to_string(doc["BaseResponse"]["Ret"].GetInt()).size();
    for (const auto& message : doc["AddMsgList"].GetArray()) {
      total += Utf8ToGbk(message["FromUserName"].GetString()).size();
      total += Utf8ToGbk(message["ToUserName"].GetString()).size();
      total += std::to_string(message["MsgType"].GetInt()).size();
      total += Utf8ToGbk(message["Content"].GetString()).size();
    }
    for (const auto& key : doc["SyncKey"]["List"].GetArray()) {
      // Key and Val are read as 64-bit integers, matching the width used for them in the simdjson
      // version.
      total += std::to_string(key["Key"].GetInt64()).size() +
               std::to_string(key["Val"].GetInt64()).size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_RapidJsonSyncStepFromUtf8Reply)->Unit(benchmark::kMicrosecond);
#endif

#ifdef LANLING_HAVE_RAPIDJSON
// RapidJSON leaves bytes above 0x7F alone, so it reads the GBK reply as it is.
void BM_RapidJsonParseSyncReplyAndReadMessages(benchmark::State& state) {
  const std::string reply = SyncReply();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(reply.data(), reply.size());
    if (doc.HasParseError()) state.SkipWithError("reply did not parse");
    std::size_t total = 0;
    const auto& list = doc["AddMsgList"];
    for (const auto& message : list.GetArray()) {
      // Each string is copied into a std::string, so the comparison includes the same copy that a
      // returned text costs.
      total += std::string(message["FromUserName"].GetString()).size();
      total += std::string(message["ToUserName"].GetString()).size();
      total += std::to_string(message["MsgType"].GetInt()).size();
      total += std::string(message["Content"].GetString()).size();
    }
    for (const auto& key : doc["SyncKey"]["List"].GetArray()) {
      total += std::to_string(key["Key"].GetInt64()).size() +
               std::to_string(key["Val"].GetInt64()).size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_RapidJsonParseSyncReplyAndReadMessages)->Unit(benchmark::kMicrosecond);
#endif

#ifdef LANLING_HAVE_SIMDJSON
// simdjson insists on UTF-8, so it reads the reply as it came off the wire.
void BM_SimdJsonParseSyncReplyAndReadMessages(benchmark::State& state) {
  // simdjson parses from a padded buffer; building it once keeps that copy out of the timed loop.
  const simdjson::padded_string reply(SyncReplyUtf8());
  // One parser serves all iterations, so the buffers it sets up on the first parse can be reused
  // rather than allocated anew each time.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(reply).get(doc) != simdjson::SUCCESS) {
      state.SkipWithError("reply did not parse");
      // The loop stops on a parse failure, because the reads below need a valid document.
      break;
    }
    std::size_t total = 0;
    for (simdjson::dom::element message : doc["AddMsgList"].get_array()) {
      total += std::string(std::string_view(message["FromUserName"])).size();
      total += std::string(std::string_view(message["ToUserName"])).size();
      total += std::to_string(int64_t(message["MsgType"])).size();
      total += std::string(std::string_view(message["Content"])).size();
    }
    for (simdjson::dom::element key : doc["SyncKey"]["List"].get_array()) {
      total +=
          std::to_string(int64_t(key["Key"])).size() + std::to_string(int64_t(key["Val"])).size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_SimdJsonParseSyncReplyAndReadMessages)->Unit(benchmark::kMicrosecond);
#endif

// Writing a sync request body the way the session builds it.
void BM_BuildSyncRequest(benchmark::State& state) {
  for (auto _ : state) {
    JsonDoc base;
    // The base request is assembled field by field, as plain text and number values.
    base.SetNumber("Uin", 2345678901);
    base.SetText("Sid", "QfLp+Z+FePzvOFoG");
    base.SetText("Skey", "@crypt_12ab34cd_0123456789abcdef0123456789abcdef");
    base.SetText("DeviceID", "e123456789012345");
    JsonDoc list;
    list.Reset(5);
    for (int i = 0; i < 4; ++i) {
      // For i = 0 the item is {"Key":1,"Val":680000001}. The trailing true is passed in every call
      // where the given text is itself JSON.
      list.SetItem(i, R"({"Key":)" + std::to_string(i + 1) + R"(,"Val":680000001})", true);
    }
    JsonDoc body;
    // SyncKey is first set to an object holding Count, then its List is placed under it by the
    // dotted path. All three sub-documents are serialized and embedded as JSON text.
    body.SetText("BaseRequest", base.ToText(), true);
    body.SetText("SyncKey", R"({"Count":4})", true);
    body.SetText("SyncKey.List", list.ToText(), true);
    body.SetNumber("rr", -12345678);
    // Serializing the whole body is part of each iteration, so the timing covers building and
    // writing alike.
    benchmark::DoNotOptimize(body.ToText());
  }
}
BENCHMARK(BM_BuildSyncRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lanling
