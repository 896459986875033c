#include "payment/local_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "payment/mp3_stream.h"
#include "payment/speech.h"
#include "support/net/http_trust.h"
#include "support/runtime/run_program.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "tests/testing/loopback_server.h"
#include "tests/testing/recording_media_player.h"
#include "tests/testing/tagged_mp3.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;
using testing::WaitUntil;

constexpr const char* kHead = "微信收款到账、";
constexpr const char* kTail = "元、、、欢迎再次光临！";

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size()) {
      decoded += static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
      at += 2;
    } else {
      decoded += text[at];
    }
  }
  return decoded;
}

// A speech service whose audio says what it was asked, as one marked frame behind the tags and
// the information frame an encoder writes; it can refuse everything, refuse the parts after a
// number of them, or hold the parts back until let go.
class LocalVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificates_.ok());
    SetExtraCaFile(certificates_.ca_file());
    OverrideProgramDirectory(dir_.path());
    token_server_ = std::make_unique<testing::LoopbackServer>(certificates_.server());
    synthesis_server_ = std::make_unique<testing::LoopbackServer>();
    token_server_->SetResponder([](const std::string&) {
      return Reply("application/json", R"({"access_token":"tok","expires_in":2592000})");
    });
    synthesis_server_->SetResponder([this](const std::string& request) { return Answer(request); });
    installation_.speech_token_host = "127.0.0.1:" + std::to_string(token_server_->port());
    installation_.speech_host = "127.0.0.1:" + std::to_string(synthesis_server_->port());
    installation_.speech_client_id = "id";
    installation_.speech_client_secret = "secret";
    fs::create_directory(audio_dir_);
    for (const char* part : {kHead, kTail, "零", "一", "二", "三", "四", "五", "六", "七",
                             "八",  "九",  "十", "百", "千", "万", "亿", "点", "元", "到账"}) {
      part_texts_.insert(part);
    }
  }
  void TearDown() override {
    Open();
    SetExtraCaFile("");
    OverrideProgramDirectory({});
  }

  static testing::ScriptedReply Reply(const std::string& type, const std::string& body) {
    return {"HTTP/1.1 200 OK\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body};
  }

  testing::ScriptedReply Answer(const std::string& request) {
    const std::string line = testing::RequestHeadLines(request).front();
    const std::size_t from = line.find("tex=") + 4;
    const std::string text = PercentDecoded(line.substr(from, line.find('&', from) - from));
    std::unique_lock lock(mutex_);
    const bool part = part_texts_.count(text) != 0;
    if (part) ++part_requests_;
    if (part) gate_changed_.wait(lock, [&] { return open_; });
    if (failing_ || (part && part_budget_ && (*part_budget_)-- <= 0)) {
      return Reply("application/json", R"({"err_no":500,"err_msg":"notsupport."})");
    }
    return Reply("audio/mp3",
                 testing::Id3v2Tag() + testing::TaggedFrame("Info") + testing::TaggedFrame(text));
  }

  std::unique_ptr<SpeechClient> Client(std::string synthesiser = "espeak-ng") {
    return std::make_unique<SpeechClient>(installation_, player_, audio_dir_,
                                          SpeechClient::Clock::now,
                                          LocalVoiceSettings{cache_, std::move(synthesiser)});
  }
  void Fail(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  void Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    gate_changed_.notify_all();
  }
  int PartRequests() {
    std::lock_guard lock(mutex_);
    return part_requests_;
  }
  // Waits until the client keeps every part of the voice sz.ini names now.
  bool KeepsTheVoice(SpeechClient& client) {
    const Voice voice = ShopVoice(kSpeaker);
    return WaitUntil([&] { return client.local_voice()->Keeps(voice); });
  }
  // What the last file played says, part by part, or "wav" for the synthesiser's.
  std::vector<std::string> LastHeard() {
    const auto played = player_.played();
    if (played.empty()) return {};
    if (played.back().path.extension() == ".wav") {
      const bool wave = played.back().bytes.starts_with("RIFF") && played.back().bytes.size() > 44;
      return {wave ? "wav" : "not a WAV"};
    }
    EXPECT_EQ(played.back().path.extension(), ".mp3");
    const std::optional<Mp3Audio> audio = Mp3AudioFrames(played.back().bytes);
    if (!audio) return {"not an MP3"};
    return testing::FrameMarks(audio->frames);
  }

  testing::TestCertificates certificates_;
  testing::TempDir dir_;
  fs::path audio_dir_ = dir_ / "audio";
  fs::path cache_ = dir_ / std::string(kVoiceCacheFolder);
  std::unique_ptr<testing::LoopbackServer> token_server_;
  std::unique_ptr<testing::LoopbackServer> synthesis_server_;
  InstallationSettings installation_;
  testing::RecordingMediaPlayer player_;
  std::mutex mutex_;
  std::condition_variable gate_changed_;
  std::set<std::string> part_texts_;
  bool failing_ = false;
  bool open_ = true;
  std::optional<int> part_budget_;
  int part_requests_ = 0;
};

TEST_F(LocalVoiceTest, KeptPartsSayThePaymentAfterARestartWhileTheServiceFails) {
  {
    const auto client = Client();
    client->SpeakText("a", kSpeaker);
    ASSERT_TRUE(KeepsTheVoice(*client));
    EXPECT_EQ(PartRequests(), 19);  // head, tail and the 17 words, once each
  }
  Fail(true);
  const auto client = Client();
  struct Case {
    const char* amount;
    std::vector<std::string> heard;
  } cases[] = {
      {"12.50", {kHead, "一", "十", "二", "点", "五", kTail}},
      {"0.05", {kHead, "零", "点", "零", "五", kTail}},
      {"100005", {kHead, "一", "十", "万", "零", "五", kTail}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    AnnouncePayment(*client, c.amount);
    EXPECT_EQ(LastHeard(), c.heard);
  }
  EXPECT_EQ(player_.played().size(), 1u + 3u);
}

TEST_F(LocalVoiceTest, WithoutKeptPartsTheSynthesiserSpeaks) {
  if (RunProgram({"espeak-ng", "--version"}, std::chrono::seconds(60)) != RunResult::kSucceeded) {
    GTEST_SKIP() << "espeak-ng is not installed";
  }
  Fail(true);
  struct Case {
    const char* synthesiser;
    std::vector<std::string> heard;
  } cases[] = {
      {"espeak-ng", {"wav"}},
      {"lanling-no-such-synthesiser", {}},  // then nothing is heard, and no file is left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.synthesiser);
    player_.Clear();
    const auto client = Client(c.synthesiser);
    AnnouncePayment(*client, "12.50");
    EXPECT_EQ(LastHeard(), c.heard);
  }
  // The heard file goes once played; the failed synthesis left none.
  EXPECT_EQ(std::distance(fs::directory_iterator(audio_dir_), fs::directory_iterator()), 0);
  EXPECT_FALSE(fs::exists(cache_));  // nothing is kept from a service that never spoke
}

TEST_F(LocalVoiceTest, AHalfFetchedCacheSaysOnlyWhatItHoldsWhole) {
  part_budget_ = 5;  // head, tail, 零, 一, 二; the sixth part is refused
  const auto client = Client();
  client->SpeakText("a", kSpeaker);
  ASSERT_TRUE(WaitUntil([&] { return PartRequests() == 6; }));

  Fail(true);
  AnnouncePayment(*client, "1");
  EXPECT_EQ(LastHeard(), (std::vector<std::string>{kHead, "一", kTail}));
  AnnouncePayment(*client, "12");  // 十 is missing
  EXPECT_EQ(LastHeard(), std::vector<std::string>{"wav"});

  // Once the service works again only the missing parts are asked for.
  {
    std::lock_guard lock(mutex_);
    failing_ = false;
    part_budget_.reset();
  }
  client->SpeakText("a", kSpeaker);
  ASSERT_TRUE(KeepsTheVoice(*client));
  EXPECT_EQ(PartRequests(), 6 + 14);
}

TEST_F(LocalVoiceTest, AChangedHeadOrTailIsFetchedAgain) {
  const auto client = Client();
  client->SpeakText("a", kSpeaker);
  ASSERT_TRUE(KeepsTheVoice(*client));
  struct Case {
    Setting key;
    const char* value;
    std::vector<std::string> heard;
  } cases[] = {
      {Setting::kHead, "到账", {"到账", "三", kTail}},
      {Setting::kTail, "", {"到账", "三"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(WriteSetting(c.key, Gbk(c.value)));
    Fail(true);
    // Parts of the old voice cannot say the new sentence whole.
    AnnouncePayment(*client, "3");
    EXPECT_EQ(LastHeard(), std::vector<std::string>{"wav"});

    Fail(false);
    client->SpeakText("a", kSpeaker);
    ASSERT_TRUE(KeepsTheVoice(*client));
    Fail(true);
    AnnouncePayment(*client, "3");
    EXPECT_EQ(LastHeard(), c.heard);
  }
}

// The parts are fetched beside the payments, never in front of them, and a fetch under way
// does not keep the client from closing.
TEST_F(LocalVoiceTest, AFetchUnderWayHoldsUpNoPaymentAndNoShutDown) {
  auto client = Client();
  Close();
  // Each step runs beside the test, which lets the parts go whatever happens: a step that
  // waited for them fails instead of hanging.
  std::vector<std::jthread> steps;
  const auto done_beside = [&](std::function<void()> step) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    steps.emplace_back([step = std::move(step), done] {
      step();
      *done = true;
    });
    return WaitUntil([&] { return done->load(); });
  };
  EXPECT_TRUE(done_beside([&] { client->SpeakText("a", kSpeaker); }));
  ASSERT_TRUE(WaitUntil([&] { return PartRequests() == 1; }));
  EXPECT_TRUE(done_beside([&] { AnnouncePayment(*client, "3"); }));
  EXPECT_EQ(LastHeard(), std::vector<std::string>{std::string(kHead) + "三" + kTail});
  if (!HasFailure()) {
    EXPECT_TRUE(done_beside([&] { client.reset(); }));
  }
  Open();
  steps.clear();
  EXPECT_EQ(PartRequests(), 1);
}

}  // namespace
}  // namespace lanling
