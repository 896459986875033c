#include "payment/speech.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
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
#include "tests/testing/loopback_server.h"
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
  testing::RecordingMediaPlayer player(/*hold=*/true);
  SpeechClient speech(installation_, player, audio_dir_);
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

  const auto played = player.played();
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
  // Heard to the end, the file goes: the folder does not collect one file per payment.
  ASSERT_TRUE(player.Finish());
  EXPECT_TRUE(Files(audio_dir_).empty());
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

// The audio folder may be shared with other users: a file is made new and owner-only, never
// over one that is there and never through a link planted under its name.
TEST(AudioFileTest, CreatedNewAndOwnerOnlyNeverThroughALink) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  {
    const UniqueFd fresh = CreateAudioFileAt(dir / "fresh.mp3");
    ASSERT_TRUE(fresh.valid());
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "fresh.mp3").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  testing::WriteFileBytes(dir / "target", "kept");
  testing::WriteFileBytes(dir / "taken.mp3", "kept");
  fs::create_symlink(dir / "target", dir / "to-file.mp3");
  fs::create_symlink(dir / "missing", dir / "dangling.mp3");
  for (const char* name : {"taken.mp3", "to-file.mp3", "dangling.mp3"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(CreateAudioFileAt(dir / name).valid());
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));  // nothing created at the link's far end
  EXPECT_EQ(testing::ReadFileBytes(dir / "target"), "kept");
  EXPECT_EQ(testing::ReadFileBytes(dir / "taken.mp3"), "kept");
}

// A sentence waits for the one playing; a window's notice cuts in, and the sentence it cut off
// is heard again, whole, after it; a later notice replaces the first.
TEST_F(SpeechTest, SentencesTakeTurnsAndANoticeCutsIn) {
  testing::RecordingMediaPlayer player(/*hold=*/true);
  SpeechClient speech(installation_, player, audio_dir_);
  const auto paths_played = [&] {
    std::vector<fs::path> paths;
    for (const auto& played : player.played()) paths.push_back(played.path);
    return paths;
  };
  speech.SpeakText("1", kSpeaker);
  speech.SpeakText("2", kSpeaker);
  ASSERT_EQ(paths_played().size(), 1u);
  const fs::path one = paths_played()[0];
  std::vector<fs::path> files = Files(audio_dir_);
  ASSERT_EQ(files.size(), 2u);
  const fs::path two = files[0] == one ? files[1] : files[0];

  speech.SpeakNotice("3", kSpeaker);
  speech.SpeakNotice("4", kSpeaker);
  ASSERT_EQ(paths_played().size(), 3u);
  const fs::path three = paths_played()[1];
  const fs::path four = paths_played()[2];
  EXPECT_FALSE(fs::exists(three));  // replaced: never heard again
  EXPECT_TRUE(fs::exists(one));     // cut off: heard again later
  while (player.Finish()) {
  }
  EXPECT_EQ(paths_played(), (std::vector<fs::path>{one, three, four, one, two}));
  for (const auto& played : player.played()) EXPECT_TRUE(played.existed) << played.path;
  EXPECT_TRUE(Files(audio_dir_).empty());
}

// Utterances of several threads overlap; every one is heard, and no file is left behind.
TEST_F(SpeechTest, OverlappingUtterancesAreAllHeard) {
  SpeechClient speech(installation_, player_, audio_dir_);
  {
    std::vector<std::jthread> threads;
    for (const char* text : {"1", "2", "3"}) {
      threads.emplace_back([&speech, text] { speech.SpeakText(text, kSpeaker); });
    }
  }
  const auto played = player_.played();
  ASSERT_EQ(played.size(), 3u);
  std::set<fs::path> distinct;
  for (const auto& file : played) {
    EXPECT_TRUE(file.existed) << file.path;
    distinct.insert(file.path);
  }
  EXPECT_EQ(distinct.size(), 3u);
  EXPECT_TRUE(Files(audio_dir_).empty());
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

// The token service and the synthesis service under the test's control: tokens "tok-1",
// "tok-2", … with the lifetime the test sets, and a synthesis that refuses revoked tokens.
class SpeechTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificates_.ok());
    SetExtraCaFile(certificates_.ca_file());
    token_server_ = std::make_unique<testing::LoopbackServer>(certificates_.server());
    synthesis_server_ = std::make_unique<testing::LoopbackServer>();
    token_server_->SetResponder([this](const std::string&) {
      std::lock_guard lock(mutex_);
      const std::string body = "{\"access_token\":\"tok-" + std::to_string(++issued_) +
                               "\",\"expires_in\": " + std::to_string(lifetime_s_) + "}";
      return Reply("application/json", body);
    });
    synthesis_server_->SetResponder([this](const std::string& request) {
      const std::string line = testing::RequestHeadLines(request).front();
      const std::size_t at = line.find("&tok=");
      const std::string token = line.substr(at + 5, line.find('&', at + 1) - at - 5);
      std::lock_guard lock(mutex_);
      if (revoked_.count(token) != 0) {
        return Reply("application/json",
                     "{\"err_no\":502,\"err_msg\":\"access token invalid or no longer valid\"}");
      }
      if (failing_)
        return Reply("application/json", "{\"err_no\":500,\"err_msg\":\"notsupport.\"}");
      return Reply("audio/mp3", "ID3-" + token);
    });
    installation_.speech_token_host = "127.0.0.1:" + std::to_string(token_server_->port());
    installation_.speech_host = "127.0.0.1:" + std::to_string(synthesis_server_->port());
    installation_.speech_client_id = "id";
    installation_.speech_client_secret = "secret";
    fs::create_directory(audio_dir_);
  }
  void TearDown() override { SetExtraCaFile(""); }

  static testing::ScriptedReply Reply(const std::string& type, const std::string& body) {
    return {"HTTP/1.1 200 OK\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body};
  }
  std::unique_ptr<SpeechClient> Client() {
    return std::make_unique<SpeechClient>(installation_, player_, audio_dir_,
                                          [this] { return now_.load(); });
  }
  std::size_t TokenRequests() const { return token_server_->Requests().size(); }
  std::size_t SynthesisRequests() const { return synthesis_server_->Requests().size(); }
  // The token each played file was made with.
  std::vector<std::string> PlayedTokens() const {
    std::vector<std::string> tokens;
    for (const auto& played : player_.played()) tokens.push_back(played.bytes.substr(4));
    return tokens;
  }
  void Revoke(const std::string& token) {
    std::lock_guard lock(mutex_);
    revoked_.insert(token);
  }

  testing::TestCertificates certificates_;
  testing::TempDir dir_;
  fs::path audio_dir_ = dir_ / "audio";
  std::unique_ptr<testing::LoopbackServer> token_server_;
  std::unique_ptr<testing::LoopbackServer> synthesis_server_;
  InstallationSettings installation_;
  testing::RecordingMediaPlayer player_;
  std::atomic<SpeechClient::Clock::time_point> now_{SpeechClient::Clock::time_point{}};
  std::mutex mutex_;
  int issued_ = 0;
  long lifetime_s_ = 2592000;  // 30 days, as the service gives
  bool failing_ = false;
  std::set<std::string> revoked_;
};

TEST_F(SpeechTokenTest, TheTokenIsKeptUntilShortlyBeforeItExpires) {
  const auto client = Client();
  const auto start = now_.load();
  client->SpeakText("a", kSpeaker);
  now_ = start + std::chrono::hours(24 * 29);
  client->SpeakText("b", kSpeaker);
  EXPECT_EQ(TokenRequests(), 1u);
  // Within the last hour of the 30 days a new token is fetched before the sentence.
  now_ = start + std::chrono::hours(24 * 30) - std::chrono::minutes(59);
  client->SpeakText("c", kSpeaker);
  client->SpeakText("d", kSpeaker);
  EXPECT_EQ(TokenRequests(), 2u);
  EXPECT_EQ(PlayedTokens(), (std::vector<std::string>{"tok-1", "tok-1", "tok-2", "tok-2"}));
}

TEST_F(SpeechTokenTest, AShortLivedOrUndatedTokenIsRenewedInTime) {
  struct Case {
    long lifetime_s;
    std::chrono::seconds later;
    std::size_t token_requests;
  } cases[] = {
      {100, std::chrono::seconds(89), 1},  // a tenth of a short lifetime is kept in reserve
      {100, std::chrono::seconds(90), 2},
      {0, std::chrono::seconds(0), 2},  // no lifetime given: used once, never kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lifetime_s);
    const auto client = Client();
    {
      std::lock_guard lock(mutex_);
      lifetime_s_ = c.lifetime_s;
    }
    const std::size_t before = TokenRequests();
    client->SpeakText("a", kSpeaker);
    now_ = now_.load() + c.later;
    client->SpeakText("b", kSpeaker);
    EXPECT_EQ(TokenRequests() - before, c.token_requests);
  }
}

// The service may drop a token before its time (revoked, the account's key changed): the
// sentence is still heard, with a new token fetched once.
TEST_F(SpeechTokenTest, ARefusedKeptTokenIsReplacedAndTheSentenceTriedOnceMore) {
  const auto client = Client();
  client->SpeakText("a", kSpeaker);
  Revoke("tok-1");
  client->SpeakText("b", kSpeaker);
  EXPECT_EQ(TokenRequests(), 2u);
  EXPECT_EQ(SynthesisRequests(), 3u);
  EXPECT_EQ(PlayedTokens(), (std::vector<std::string>{"tok-1", "tok-2"}));

  // A token fetched for this very sentence and refused is not fetched again, and a refusal for
  // another reason keeps the token.
  Revoke("tok-3");
  const auto fresh = Client();
  fresh->SpeakText("c", kSpeaker);
  EXPECT_EQ(TokenRequests(), 3u);
  EXPECT_EQ(SynthesisRequests(), 4u);
  {
    std::lock_guard lock(mutex_);
    failing_ = true;
  }
  client->SpeakText("d", kSpeaker);
  EXPECT_EQ(TokenRequests(), 3u);
  EXPECT_EQ(SynthesisRequests(), 5u);
  EXPECT_EQ(player_.played().size(), 2u);
}

TEST_F(SpeechTokenTest, PrefetchFetchesOnceSoTheFirstSentenceNeedsNoToken) {
  const auto client = Client();
  client->Prefetch({});
  EXPECT_EQ(TokenRequests(), 1u);
  client->Prefetch({});
  client->SpeakText("a", kSpeaker);
  EXPECT_EQ(TokenRequests(), 1u);
  EXPECT_EQ(PlayedTokens(), std::vector<std::string>{"tok-1"});
}

// A sentence prepared ahead plays when asked, on the caller's thread, with the audio made
// meanwhile.
TEST_F(SpeechTokenTest, APreparedSentenceIsMadeAheadAndPlayedWhenAsked) {
  const auto client = Client();
  std::unique_ptr<PreparedSpeech> prepared = client->Prepare("a", kSpeaker);
  ASSERT_TRUE(synthesis_server_->WaitForRequests(1, std::chrono::seconds(30)));
  EXPECT_TRUE(player_.played().empty());
  prepared->Play();
  EXPECT_EQ(PlayedTokens(), std::vector<std::string>{"tok-1"});
}

// Prepared sentences go out from one long-lived lane: the second payment's synthesis finds the
// first one's connection still open instead of paying for a new one.
TEST_F(SpeechTokenTest, PreparedSentencesShareOneWarmConnection) {
  const auto client = Client();
  for (const char* text : {"a", "b", "c"}) {
    client->Prepare(text, kSpeaker)->Play();
  }
  EXPECT_EQ(SynthesisRequests(), 3u);
  EXPECT_EQ(synthesis_server_->Connections(), 1u);
  EXPECT_EQ(token_server_->Connections(), 1u);
}

}  // namespace
}  // namespace lanling
