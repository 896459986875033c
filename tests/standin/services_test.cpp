#include <gtest/gtest.h>
#include <png.h>

#include <nlohmann/json.hpp>

#include "standin/install_settings.h"
#include "standin/media.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_store.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "tests/standin/standin_client.h"
#include "tests/testing/temp_dir.h"

namespace lanling::standin {
namespace {

using testing::ClientFor;
using testing::FastOptions;
using testing::Get;
using testing::Post;

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_ = Standin::Start(FastOptions());
    ASSERT_NE(standin_, nullptr);
  }

  // Cuts the access_token value out of the reply text; the tests rely on this being empty when the
  // credentials are rejected.
  std::string Token(const std::string& id, const std::string& secret) {
    auto reply = Get(*standin_, HostRole::kSpeechToken,
                     "/oauth/2.0/token?grant_type=client_credentials&client_id=" + id +
                         "&client_secret=" + secret);
    EXPECT_TRUE(reply);
    return reply ? TextBetween(reply->body, "access_token\":\"", "\"") : std::string();
  }

  // tex is passed through as given, so callers percent-encode it themselves; the remaining
  // parameters are fixed.
  httplib::Result Speak(const std::string& tex, const std::string& token) {
    return Get(
        *standin_, HostRole::kSpeechSynthesis,
        "/text2audio?tex=" + tex + "&tok=" + token + "&cuid=abcdefghij&ctp=1&lan=zh&vol=5&per=4");
  }

  std::unique_ptr<Standin> standin_;
};

TEST_F(ServicesTest, SpeechAnswersMp3ForAValidTokenAndRecordsTheText) {
  const Options& options = standin_->options();
  const std::string token = Token(options.speech_client_id, options.speech_client_secret);
  ASSERT_FALSE(token.empty());
  // "微信收款到账" with every byte percent-encoded, as the program sends it.
  auto reply = Speak("%E5%BE%AE%E4%BF%A1%61%20%62", token);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "audio/mp3");
  ASSERT_FALSE(reply->body.empty());
  // The body must be a whole number of fixed-size frames, and each must start with the FF FB bytes
  // of an MPEG audio frame header.
  ASSERT_EQ(reply->body.size() % kMp3FrameBytes, 0u);
  for (std::size_t at = 0; at < reply->body.size(); at += kMp3FrameBytes) {
    EXPECT_EQ(reply->body.substr(at, 2), "\xFF\xFB");
  }
  EXPECT_EQ(standin_->SpokenTexts(), std::vector<std::string>{"微信a b"});
}

TEST_F(ServicesTest, SpeechErrorsAreJsonDocuments) {
  const Options& options = standin_->options();
  EXPECT_TRUE(Token(options.speech_client_id, "wrongsecret").empty());
  EXPECT_TRUE(Token("wrongid", options.speech_client_secret).empty());
  const std::string token = Token(options.speech_client_id, options.speech_client_secret);

  struct Case {
    const char* name;
    std::string token;
    bool failing;
  };
  // The first two cases leave failure off, so the error comes from the token alone. The last uses
  // a real token, so the error comes only from SetSpeechFailure.
  for (const Case& c : {Case{"unknown token", "24.forged", false}, Case{"empty token", "", false},
                        Case{"told to fail", token, true}}) {
    SCOPED_TRACE(c.name);
    standin_->SetSpeechFailure(c.failing);
    auto reply = Speak("%61", c.token);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get_header_value("Content-Type").find("audio/mp3"), std::string::npos);
    EXPECT_TRUE(nlohmann::json::parse(reply->body).contains("err_no"));
  }
  // No error path records text, not even the case with a valid token.
  EXPECT_TRUE(standin_->SpokenTexts().empty());
}

TEST_F(ServicesTest, VersionPageCarriesTheVersionAndADownloadThatAnswersHead) {
  for (const bool available : {true, false}) {
    SCOPED_TRACE(available);
    // The second argument decides whether the download address exists: HEAD on it returns 200 when
    // available and 404 otherwise.
    standin_->SetLatestVersion("2.0.5", available);
    auto head = ClientFor(*standin_, HostRole::kVersionPage)->Head("/wechatver.html");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    auto page = Get(*standin_, HostRole::kVersionPage, "/wechatver.html");
    ASSERT_TRUE(page);
    // The page is GBK; these are the fragments the program cuts out of it.
    EXPECT_EQ(TextBetween(page->body, "<span>", "</span></div></br>"), "2.0.5");
    // Gbk converts the literal to GBK bytes so that it can match the GBK-encoded page.
    const std::string address =
        TextBetween(page->body, Gbk("<div>下载地址：<span>"), "</span></div>");
    const std::string prefix = "http://" + standin_->Host(HostRole::kVersionPage);
    // rfind with position 0 is a starts-with test: the address must be absolute and point back at
    // the version-page host.
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    auto download =
        ClientFor(*standin_, HostRole::kVersionPage)->Head(address.substr(prefix.size()));
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, available ? 200 : 404);
  }
}

TEST_F(ServicesTest, IpAndProbePages) {
  auto ip = Get(*standin_, HostRole::kIpPage, "/");
  ASSERT_TRUE(ip);
  // The IP page reports the loopback address the client came from, along with a fixed location
  // text.
  EXPECT_EQ(TextBetween(ip->body, Gbk("您当前的IP为：<span class=\"red\">"), "</span></p>"),
            "127.0.0.1");
  EXPECT_EQ(TextBetween(ip->body, Gbk("该IP所在地为：<span>"), "</span></p>"),
            Gbk("本机&nbsp;回环地址"));
  auto probe = Get(*standin_, HostRole::kProbePage, "/", {{"User-Agent", "test"}});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
}

TEST(StandinMedia, QrPngDecodesToAQuietZonedCodeWithFinderPatterns) {
  const std::string png = QrPng("https://127.0.0.1:1234/l/abcdefghij==");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Decoded with libpng's simplified API and converted to 8-bit gray, so that each pixel is one
  // byte.
  ASSERT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0);
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0);
  const int side = static_cast<int>(image.width);
  ASSERT_EQ(image.height, image.width);
  // Each module is 6×6 pixels. For example, a 174-pixel side gives 29 modules, which is a
  // 21-module code (the smallest QR size) plus 4 quiet-zone modules on each side.
  ASSERT_EQ(side % 6, 0);
  const int modules = side / 6;
  ASSERT_GE(modules, 21 + 8);
  // Module (x, y) of the code, counted inside the 4-module quiet zone.
  auto dark = [&](int x, int y) {
    // Samples the pixel at the centre of a module's 6×6 cell; module (0, 0) maps to row 27, column
    // 27.
    return pixels[static_cast<std::size_t>(((y + 4) * 6 + 3) * side + (x + 4) * 6 + 3)] < 128;
  };
  const int width = modules - 8;
  // modules * 6 equals the side, so this checks that the whole first pixel row is white.
  for (int i = 0; i < modules * 6; ++i) {
    EXPECT_EQ(pixels[static_cast<std::size_t>(i)], 0xFF) << "quiet zone at " << i;
  }
  // Three finder patterns: dark ring, light ring, dark 3x3 core.
  for (const auto& [ox, oy] : {std::pair{0, 0}, std::pair{width - 7, 0}, std::pair{0, width - 7}}) {
    SCOPED_TRACE(::testing::Message() << ox << "," << oy);
    EXPECT_TRUE(dark(ox, oy) && dark(ox + 6, oy) && dark(ox, oy + 6) && dark(ox + 6, oy + 6));
    EXPECT_FALSE(dark(ox + 1, oy + 1) || dark(ox + 5, oy + 5));
    EXPECT_TRUE(dark(ox + 3, oy + 3) && dark(ox + 2, oy + 4));
  }
  // A text too long to encode yields an empty string rather than an image.
  EXPECT_TRUE(QrPng(std::string(8000, 'x')).empty());
}

TEST(StandinMedia, AvatarIsAJpegWhoseBase64CannotPassForAPollCode) {
  const std::string& avatar = AvatarJpeg();
  // A JPEG starts with the FF D8 start-of-image marker and ends with the FF D9 end marker.
  EXPECT_EQ(avatar.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(avatar.substr(avatar.size() - 2), "\xFF\xD9");
  const std::string b64 = Base64Encode(avatar);
  // Neither digit run may occur in the encoded avatar, so a text search for those codes cannot
  // match inside it.
  EXPECT_EQ(b64.find("408"), std::string::npos);
  EXPECT_EQ(b64.find("200"), std::string::npos);
  // Base64Decode takes a mutable string, so it gets a copy and b64 is left untouched.
  std::string copy = b64;
  EXPECT_EQ(Base64Decode(copy), avatar);
}

TEST(StandinSettings, PointsTheMonitorAtTheStandinAndKeepsTheShopSettings) {
  testing::TempDir dir;
  OverrideProgramDirectory(dir.path());
  auto standin = Standin::Start(FastOptions());
  ASSERT_NE(standin, nullptr);
  // The shop's own section sits in the file beforehand and must survive the write.
  const std::string own = Gbk("[设置]\r\n头=微信收款到账、\r\n");
  testing::WriteFileBytes(dir / "sz.ini", own);
  ASSERT_EQ(WriteInstallationSection(*standin).outcome, SectionWrite::Outcome::kWritten);
  ASSERT_EQ(WriteInstallationSection(*standin).outcome,  // a second run replaces, not appends
            SectionWrite::Outcome::kWritten);

  const lanling::InstallationSettings read = LoadInstallationSettings();
  EXPECT_EQ(read.web_host, standin->Host(HostRole::kPrimaryWeb));
  EXPECT_EQ(read.web_host2, standin->Host(HostRole::kSecondaryWeb));
  EXPECT_EQ(read.login_host, standin->Host(HostRole::kLogin));
  EXPECT_EQ(read.qr_host, standin->Host(HostRole::kQrImage));
  EXPECT_EQ(read.push_host, standin->Host(HostRole::kPrimaryPush));
  EXPECT_EQ(read.push_host2, standin->Host(HostRole::kSecondaryPush));
  EXPECT_EQ(read.speech_token_host, standin->Host(HostRole::kSpeechToken));
  EXPECT_EQ(read.speech_host, standin->Host(HostRole::kSpeechSynthesis));
  EXPECT_EQ(read.speech_client_secret, standin->options().speech_client_secret);
  EXPECT_EQ(read.ca_file, standin->CaFile().string());
  // The key from the shop's own section still reads back unchanged.
  EXPECT_EQ(ReadSetting(Gbk("头"), ""), Gbk("微信收款到账、"));

  const std::string text = testing::ReadFileBytes(dir / "sz.ini");
  const std::string header = "[" + InstallationSection() + "]";
  // find and rfind agree only if the header appears exactly once, which shows the second write
  // replaced the section.
  EXPECT_EQ(text.find(header), text.rfind(header));
  // Resets the override so later tests do not use the deleted temporary directory.
  OverrideProgramDirectory({});
}

TEST(StandinSettings, HostsGivenByNameAreWrittenByThatName) {
  // A TLS client that cannot match an address (Schannel) reaches the hosts as localhost; they
  // still listen on the loopback address.
  testing::TempDir dir;
  OverrideProgramDirectory(dir.path());
  standin::Options options = FastOptions();
  // With a host name set, the written hosts use that name with the port, and they equal what Host
  // reports.
  options.host_name = "localhost";
  auto standin = Standin::Start(options);
  ASSERT_NE(standin, nullptr);
  ASSERT_EQ(WriteInstallationSection(*standin).outcome, SectionWrite::Outcome::kWritten);
  const lanling::InstallationSettings read = LoadInstallationSettings();
  EXPECT_TRUE(read.web_host.starts_with("localhost:")) << read.web_host;
  EXPECT_TRUE(read.push_host.starts_with("localhost:")) << read.push_host;
  EXPECT_EQ(read.web_host, standin->Host(HostRole::kPrimaryWeb));
  OverrideProgramDirectory({});
}

TEST(StandinSettings, AnInstallationsOwnSectionIsNeverOverwrittenUnasked) {
  testing::TempDir dir;
  OverrideProgramDirectory(dir.path());
  auto standin = Standin::Start(FastOptions());
  ASSERT_NE(standin, nullptr);
  const std::string header = "[" + InstallationSection() + "]\r\n";
  const std::string real = header +
                           "SpeechClientId=RealId\r\nSpeechClientSecret=RealSecret\r\n"
                           "MailAccount=shop@example.com\r\nMailPassword=hunter2\r\n";
  struct Case {
    const char* name;
    std::string before;
    bool replace;
    SectionWrite::Outcome outcome;
  };
  const Case cases[] = {
      {"no section", "", false, SectionWrite::Outcome::kWritten},
      {"a stand-in's section", header + "CaFile=/tmp/old/standin-ca.pem\r\nMailAccount=a@b\r\n",
       false, SectionWrite::Outcome::kWritten},
      {"a real installation", real, false, SectionWrite::Outcome::kRefused},
      {"a real installation, replace asked", real, true, SectionWrite::Outcome::kReplaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes any earlier backup so that each case starts with the unsuffixed backup name free, as
    // the replaced case expects.
    std::filesystem::remove(dir / "sz.ini.standin-backup");
    testing::WriteFileBytes(dir / "sz.ini", c.before);
    const SectionWrite result = WriteInstallationSection(*standin, c.replace);
    EXPECT_EQ(result.outcome, c.outcome);
    const lanling::InstallationSettings read = LoadInstallationSettings();
    if (c.outcome == SectionWrite::Outcome::kRefused) {
      // The refusal reason names the key that marked the section as real, and the file is left
      // byte for byte as it was.
      EXPECT_NE(result.reason.find("SpeechClientSecret"), std::string::npos) << result.reason;
      EXPECT_EQ(testing::ReadFileBytes(dir / "sz.ini"), c.before);
      continue;
    }
    EXPECT_EQ(read.web_host, standin->Host(HostRole::kPrimaryWeb));
    EXPECT_EQ(read.speech_client_id, standin->options().speech_client_id);
    // The stand-in has no mail account: one that is set stays.
    const std::string kept_account = TextBetween(c.before, "MailAccount=", "\r\n");
    EXPECT_EQ(read.mail_account, kept_account);
    if (c.outcome == SectionWrite::Outcome::kReplaced) {
      EXPECT_EQ(result.backup, dir / "sz.ini.standin-backup");
      EXPECT_EQ(testing::ReadFileBytes(result.backup), c.before);
      EXPECT_EQ(read.mail_password, "hunter2");
      // A second replacement keeps the first copy.
      testing::WriteFileBytes(dir / "sz.ini", c.before);
      const SectionWrite again = WriteInstallationSection(*standin, true);
      // The first backup name is already taken, so the next one gets the -2 suffix and the first
      // copy stays as it was.
      EXPECT_EQ(again.backup, dir / "sz.ini.standin-backup-2");
      EXPECT_EQ(testing::ReadFileBytes(dir / "sz.ini.standin-backup"), c.before);
    }
  }
  OverrideProgramDirectory({});
}

}  // namespace
}  // namespace lanling::standin
