#include "payment/speech.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/net/http_trust.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "tests/testing/fast_standin.h"
#include "tests/testing/recording_media_player.h"
#include "tests/testing/temp_dir.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;
using standin::Endpoint;
using standin::HostRole;
using standin::RecordedRequest;

std::vector<fs::path> Files(const fs::path& directory) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path());
  std::sort(names.begin(), names.end());
  return names;
}

class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OverrideProgramDirectory(dir_.path());
    standin_ = standin::Standin::Start(testing::FastStandinOptions());
    ASSERT_NE(standin_, nullptr);
    SetExtraCaFile(standin_->CaFile().string());
    installation_ = standin::InstallationFor(*standin_);
    fs::create_directory(audio_dir_);
  }
  void TearDown() override {
    SetExtraCaFile("");
    OverrideProgramDirectory({});
  }

  std::vector<RecordedRequest> SpeechRequests() const {
    std::vector<RecordedRequest> requests;
    for (auto& request : standin_->Requests()) {
      if (request.role == HostRole::kSpeechToken || request.role == HostRole::kSpeechSynthesis) {
        requests.push_back(request);
      }
    }
    return requests;
  }

  testing::TempDir dir_;
  fs::path audio_dir_ = dir_ / "audio";
  std::unique_ptr<standin::Standin> standin_;
  InstallationSettings installation_;
  testing::RecordingMediaPlayer player_;
};

TEST_F(SpeechTest, FetchesATokenThenTheAudioAndPlaysIt) {
  SpeechClient speech(installation_, player_, audio_dir_);
  speech.SpeakText("a b", kSpeaker);

  const auto requests = SpeechRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].role, HostRole::kSpeechToken);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/oauth/2.0/token");
  EXPECT_EQ(requests[0].query,
            "grant_type=client_credentials&client_id=" + installation_.speech_client_id +
                "&client_secret=" + installation_.speech_client_secret);

  const RecordedRequest& synthesis = requests[1];
  EXPECT_EQ(synthesis.role, HostRole::kSpeechSynthesis);
  EXPECT_EQ(synthesis.method, "GET");
  EXPECT_EQ(synthesis.path, "/text2audio");
  const std::string token = synthesis.Param("tok");
  const std::string cuid = synthesis.Param("cuid");
  EXPECT_FALSE(token.empty());
  EXPECT_TRUE(std::regex_match(cuid, std::regex("[A-Za-z0-9]{10}"))) << cuid;
  EXPECT_EQ(synthesis.query,
            "tex=%61%20%62&tok=" + token + "&cuid=" + cuid + "&ctp=1&lan=zh&vol=5&per=4");
  EXPECT_EQ(standin_->SpokenTexts(), std::vector<std::string>{"a b"});

  const auto played = player_.played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].path.parent_path(), audio_dir_);
  EXPECT_TRUE(std::regex_match(played[0].path.filename().string(),
                               std::regex("baidu_yuyin_[A-Za-z0-9]{8}\\.mp3")))
      << played[0].path;
  EXPECT_TRUE(played[0].existed);
  EXPECT_FALSE(played[0].bytes.empty());
  EXPECT_EQ(Files(audio_dir_), std::vector<fs::path>{played[0].path});
  // The temporary folder is shared: only the owner may read what the shop hears.
  struct stat info {};
  ASSERT_EQ(::lstat(played[0].path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Whatever goes wrong, both requests are made once and nothing is written or played.
TEST_F(SpeechTest, NoAudioMeansNoFileAndNoPlayback) {
  struct Case {
    const char* what;
    std::function<void(standin::Standin&, InstallationSettings&)> arrange;
    bool token_sent;
  } cases[] = {
      {"speech service answers its JSON error", [](auto& s, auto&) { s.SetSpeechFailure(true); },
       true},
      {"token request fails",
       [](auto& s, auto&) {
         standin::Fault fault;
         fault.kind = standin::FaultKind::kStatus500;
         s.FailNext(Endpoint::kSpeechToken, fault);
       },
       false},
      {"token reply without a token",
       [](auto&, auto& installation) { installation.speech_client_secret = "wrong"; }, false},
      {"token connection closed", [](auto& s, auto&) { s.FailNext(Endpoint::kSpeechToken, {}); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin_->ClearRequests();
    InstallationSettings installation = installation_;
    c.arrange(*standin_, installation);
    SpeechClient speech(installation, player_, audio_dir_);
    speech.SpeakText("a"_gbk, kSpeaker);
    standin_->SetSpeechFailure(false);

    const auto requests = SpeechRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/text2audio");
    EXPECT_EQ(requests[1].Param("tok").empty(), !c.token_sent);
    EXPECT_TRUE(player_.played().empty());
    EXPECT_TRUE(Files(audio_dir_).empty());
  }
  EXPECT_TRUE(standin_->SpokenTexts().empty());
}

// Asking the player for a file that was never written only cuts off what is playing.
TEST_F(SpeechTest, AudioThatCannotBeWrittenIsNotPlayed) {
  SpeechClient speech(installation_, player_, dir_ / "missing");
  speech.SpeakText("a"_gbk, kSpeaker);
  EXPECT_EQ(standin_->SpokenTexts(), std::vector<std::string>{"a"});
  EXPECT_TRUE(player_.played().empty());
}

TEST_F(SpeechTest, AnOldFileGoesOnceThePlayerHasMovedOn) {
  SpeechClient speech(installation_, player_, audio_dir_);
  speech.SpeakText("1", kSpeaker);
  speech.SpeakText("2", kSpeaker);
  auto played = player_.played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_TRUE(played[1].existed);
  EXPECT_EQ(Files(audio_dir_), std::vector<fs::path>{played[1].path});

  // A failed utterance leaves the file still held by the player alone.
  standin_->SetSpeechFailure(true);
  speech.SpeakText("3", kSpeaker);
  EXPECT_EQ(Files(audio_dir_), std::vector<fs::path>{played[1].path});

  standin_->SetSpeechFailure(false);
  speech.SpeakText("4", kSpeaker);
  played = player_.played();
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(Files(audio_dir_), std::vector<fs::path>{played[2].path});
}

// Utterances of several threads overlap; the player ends up with the last file handed over,
// and that is the one file left.
TEST_F(SpeechTest, OverlappingUtterancesLeaveTheLastFileHeard) {
  SpeechClient speech(installation_, player_, audio_dir_);
  {
    std::vector<std::jthread> threads;
    for (const char* text : {"1", "2", "3"}) {
      threads.emplace_back([&speech, text] { speech.SpeakText(text, kSpeaker); });
    }
  }
  const auto played = player_.played();
  ASSERT_EQ(played.size(), 3u);
  for (const auto& file : played) EXPECT_TRUE(file.existed) << file.path;
  EXPECT_EQ(Files(audio_dir_), std::vector<fs::path>{played.back().path});
}

TEST_F(SpeechTest, PaymentSentenceReadsHeadAndTailAtEveryPayment) {
  struct Case {
    const char* what;
    std::optional<std::string> head;  // nullopt: key absent
    std::optional<std::string> tail;
    const char* amount;
    const char* sentence;  // UTF-8
  } cases[] = {
      {"defaults", {}, {}, "12.50", "微信收款到账、一十二点五元、、、欢迎再次光临！"},
      {"defaults, cents", {}, {}, "0.05", "微信收款到账、零点零五元、、、欢迎再次光临！"},
      {"empty head, absent tail", "", {}, "3", "三元、、、欢迎再次光临！"},
      {"both set", "到账", "元", "3", "到账三元"},
      {"both empty", "", "", "3", "三"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "sz.ini");
    if (c.head) {
      ASSERT_TRUE(WriteSetting(Setting::kHead, Gbk(*c.head)));
    }
    if (c.tail) {
      ASSERT_TRUE(WriteSetting(Setting::kTail, Gbk(*c.tail)));
    }
    EXPECT_EQ(PaymentSentence(c.amount), Gbk(c.sentence));
  }
}

TEST_F(SpeechTest, AnnouncePaymentSpeaksTheSentenceOfTheAmount) {
  SpeechClient speech(installation_, player_, audio_dir_);
  AnnouncePayment(speech, "12.50");
  ASSERT_TRUE(WriteSetting(Setting::kHead, ""));
  AnnouncePayment(speech, "3");
  EXPECT_EQ(standin_->SpokenTexts(),
            (std::vector<std::string>{"微信收款到账、一十二点五元、、、欢迎再次光临！",
                                      "三元、、、欢迎再次光临！"}));
  EXPECT_EQ(player_.played().size(), 2u);
}

}  // namespace
}  // namespace lanling
