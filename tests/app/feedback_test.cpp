// The feedback window against a real SMTP server started here (python3-aiosmtpd) with a
// certificate made for the test: the mail as received, the refusal of a server without
// STARTTLS, the reconnect countdown of a server that is down, and the window's small handlers.
#include "app/feedback.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/smtp_mail.h"
#include "support/text/gbk.h"
#include "tests/app/app_fixture.h"
#include "tests/app/smtp_server.h"
#include "ui/feedback_window.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace fw = feedback_window;
namespace mw = main_window;
using testing::kMailbox;
using testing::ReadFileBytes;
using testing::SmtpServer;
using testing::WaitUntil;

class FeedbackTest : public testing::AppTest {
 protected:
  FeedbackTest() {
    testing::AcceptDisclaimerInSettings();
    EXPECT_TRUE(testing::TrustMailCertificate(dir_.path(), dir_ / "mail", *standin_));
    program_->Start(false);
    program_->WaitStarted();
  }

  void UseServer(int port) { testing::UseMailServer(app().installation, port); }
  void Type(ControlId edit, std::string text) {
    ui().SetText(edit, std::move(text));
    ASSERT_TRUE(ui().Fire(edit, Event::kContentChanged));
  }
  bool ShotFoldersLeft() const {
    for (const auto& entry : std::filesystem::directory_iterator(TempDirectory())) {
      if (entry.path().filename().string().rfind("lanling-shot-", 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(FeedbackTest, SendsTheReportWithAScreenshot) {
  SmtpServer server(dir_ / "mail", true);
  ASSERT_TRUE(server.WaitReady());
  UseServer(server.port());
  (void)WriteSetting(Setting::kContact, "12345");
  ASSERT_TRUE(ui().Fire(mw::kFeedbackButton, Event::kClick));
  ASSERT_TRUE(WaitUntil([&] { return ui().IsVisible(fw::kSendButton); }));
  // The connection test hides the spinner after it shows the button.
  ASSERT_TRUE(WaitUntil([&] { return !app().workers().Running(WorkerKind::kFeedbackConnect); }));
  EXPECT_EQ(ui().Text(fw::kContactEdit), "12345");
  EXPECT_EQ(ui().TextColor(fw::kMailStatus), kTeal);
  EXPECT_FALSE(ui().IsVisible(fw::kSpinner));
  ASSERT_TRUE(WaitUntil([&] { return !app().state.feedback_ip().first.empty(); }));
  const auto [ip, place] = app().state.feedback_ip();

  Type(fw::kContentEdit, "收款没有声音abc"_gbk);
  ASSERT_TRUE(ui().Fire(fw::kSendButton, Event::kClick));
  ASSERT_TRUE(WaitUntil([&] { return ui().Text(fw::kMailStatus) == "发送成功！     "_gbk; }));
  EXPECT_TRUE(ui().IsVisible(fw::kSendButton));
  EXPECT_EQ(ui().Text(fw::kContentEdit), "");

  EXPECT_EQ(server.File("auth.txt").substr(server.File("auth.txt").find("tls=")), "tls=True");
  EXPECT_EQ(server.File("envelope.txt"), std::string(kMailbox) + " " + kMailbox);
  EXPECT_EQ(server.File("subject.txt"), "岚铃--【反馈内容】");
  EXPECT_EQ(server.File("headers.txt"),
            std::string("From: ") + kMailbox + "\nTo: " + kMailbox + "\n");
  EXPECT_EQ(server.File("body.bin"),
            FeedbackBody("意见反馈"_gbk, "收款没有声音abc"_gbk, ip, place, "12345"));
  EXPECT_EQ(server.File("attachment_name.txt"), "jt.jpg");
  const std::string jpeg = server.File("attachment.bin");
  const auto picture = DecodeImage(jpeg);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(picture->width, 4u);
  EXPECT_EQ(picture->height, 3u);
  // Another test process may be sending right now: its folder goes; ours must be gone.
  EXPECT_TRUE(WaitUntil([&] { return !ShotFoldersLeft(); }));

  ASSERT_TRUE(ui().Fire(fw::kCloseButton, Event::kClick));
  EXPECT_FALSE(ui().IsOpen(kFeedbackWindow));
  EXPECT_TRUE(ui().IsEnabled(mw::kFeedbackButton));
}

TEST_F(FeedbackTest, SendsAChosenFile) {
  SmtpServer server(dir_ / "mail", true);
  ASSERT_TRUE(server.WaitReady());
  UseServer(server.port());
  const std::string bytes(5000, '\x5A');
  testing::WriteFileBytes(dir_ / "report.log", bytes);
  platform().set_chosen(dir_ / "report.log");
  ASSERT_TRUE(ui().Fire(mw::kFeedbackButton, Event::kClick));
  ASSERT_TRUE(WaitUntil([&] { return ui().IsVisible(fw::kSendButton); }));
  ASSERT_TRUE(ui().Fire(fw::kBrowseButton, Event::kClick));
  EXPECT_EQ(platform().chooser_title(), "请选择图片文件上传"_gbk);
  EXPECT_EQ(ui().Text(fw::kAttachmentPath), (dir_ / "report.log").string());
  ASSERT_TRUE(WaitUntil([&] { return ui().Text(fw::kAttachmentSize) == "文件大小：4 KB"_gbk; }));
  ASSERT_TRUE(ui().Fire(fw::kErrorRadio, Event::kClick));
  EXPECT_FALSE(ui().IsChecked(fw::kSuggestionRadio));
  Type(fw::kContentEdit, "x");
  Type(fw::kContactEdit, "777");
  ASSERT_TRUE(ui().Fire(fw::kSendButton, Event::kClick));
  ASSERT_TRUE(WaitUntil([&] { return ui().Text(fw::kMailStatus) == "发送成功！     "_gbk; }));
  EXPECT_EQ(server.File("attachment.bin"), bytes);
  EXPECT_EQ(server.File("attachment_name.txt"), "report.log");
  EXPECT_NE(server.File("body.bin").find("【反馈类型：错误反馈】"_gbk), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "report.log"));  // the owner's file stays
  ASSERT_TRUE(ui().Fire(fw::kCrossButton, Event::kClick));
  EXPECT_EQ(ReadSetting(Setting::kContact, ""), "777");
}

TEST_F(FeedbackTest, NoSecureServerMeansCountdownAndClose) {
  struct Case {
    const char* name;
    bool server_runs;
  };
  for (const Case& c : {Case{"server without STARTTLS", true}, Case{"server down", false}}) {
    SCOPED_TRACE(c.name);
    const auto folder = dir_ / c.name;
    std::optional<SmtpServer> server;
    if (c.server_runs) {
      server.emplace(folder, false);
      ASSERT_TRUE(server->WaitReady());
      UseServer(server->port());
    } else {
      UseServer(testing::FreeLoopbackPort());
    }
    ASSERT_TRUE(ui().Fire(mw::kFeedbackButton, Event::kClick));
    ASSERT_TRUE(
        WaitUntil([&] { return ui().Interval(fw::kReconnectTimer) == fw::kReconnectTickMs; }));
    ASSERT_TRUE(WaitUntil([&] {
      return ui().Text(fw::kMailStatus).find("正在尝试重新连接邮箱服务器"_gbk) != std::string::npos;
    }));
    EXPECT_FALSE(ui().IsVisible(fw::kSendButton));
    for (int left = 14; left >= 0; --left) {
      ASSERT_TRUE(program_->Tick(fw::kReconnectTimer));
      EXPECT_EQ(ui().Text(fw::kCountdownNote),
                "* "_gbk + std::to_string(left) + "s后未连接邮箱服务器将自动关闭该窗口"_gbk);
    }
    ASSERT_TRUE(WaitUntil([&] { return !ui().IsOpen(kFeedbackWindow); }));
    EXPECT_TRUE(ui().IsEnabled(mw::kFeedbackButton));
    if (server) {
      EXPECT_FALSE(server->Has("auth.txt"));  // the password never went out in the clear
      EXPECT_FALSE(server->Has("envelope.txt"));
    }
  }
}

TEST_F(FeedbackTest, ClosingWhileReconnectingEndsWithinARound) {
  UseServer(testing::FreeLoopbackPort());
  ASSERT_TRUE(ui().Fire(mw::kFeedbackButton, Event::kClick));
  ASSERT_TRUE(WaitUntil([&] { return app().state.reconnect_busy.load() == 1; }));
  // The reconnect worker may close the window as soon as the click ends its countdown, so the
  // note is read where it is written.
  std::mutex mutex;
  std::vector<std::pair<std::string, Rgb>> notes;
  const int listener = ui().AddListener([&](const ChangeNotice& notice) {
    if (notice.window != fw::kCountdownNote.window ||
        notice.control != fw::kCountdownNote.control) {
      return;
    }
    std::pair<std::string, Rgb> note{ui().Text(fw::kCountdownNote),
                                     ui().TextColor(fw::kCountdownNote)};
    std::lock_guard lock(mutex);
    notes.push_back(std::move(note));
  });
  ASSERT_TRUE(ui().Fire(fw::kCrossButton, Event::kClick));
  EXPECT_TRUE(WaitUntil([&] { return !ui().IsOpen(kFeedbackWindow); }));
  ui().RemoveListener(listener);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back(), std::pair("已经进行手动关闭该窗口"_gbk, kGreen));
}

TEST_F(FeedbackTest, ChecksBeforeSending) {
  UseServer(testing::FreeLoopbackPort());
  // No network: the window stays at its connecting text and leaves the status line to us.
  app().installation.probe_url = "http://127.0.0.1:9/";
  (void)ui().Open(kFeedbackWindow, OpenMode::kModeless);
  ui().Show(fw::kSendButton);
  Type(fw::kContentEdit, "好"_gbk);
  EXPECT_EQ(ui().Text(fw::kCharactersLeft), "1999");
  Type(fw::kContentEdit, "abc");
  EXPECT_EQ(ui().Text(fw::kCharactersLeft), "1998");
  Type(fw::kContentEdit, "");
  EXPECT_EQ(ui().Text(fw::kMailStatus), "请填写您的反馈内容！"_gbk);
  Type(fw::kContactEdit, "");
  ASSERT_TRUE(ui().Fire(fw::kSendButton, Event::kClick));
  EXPECT_EQ(ui().Text(fw::kMailStatus), "请填写您的反馈内容！"_gbk);
  Type(fw::kContentEdit, "abc");
  ASSERT_TRUE(ui().Fire(fw::kSendButton, Event::kClick));
  EXPECT_EQ(ui().Text(fw::kMailStatus), "请填写您的联系方式！"_gbk);
  EXPECT_FALSE(app().workers().Running(WorkerKind::kFeedbackSend));
}

TEST(FeedbackTextTest, SizesAndIpPage) {
  struct Case {
    std::uintmax_t bytes;
    const char* text;
  };
  for (const Case& c : {Case{1000, "文件大小：1000 字节"}, Case{1024, "文件大小：1024 字节"},
                        Case{5000, "文件大小：4 KB"}, Case{3000000, "文件大小：2 MB"}}) {
    EXPECT_EQ(FileSizeText(c.bytes), Gbk(c.text));
  }
  const auto [ip, place] = ReadIpPage(
      "<p>您当前的IP为：<span class=\"red\">1.2.3.4</span></p><p>该IP所在地为：<span>广东&nbsp;深圳</span></p>"_gbk);
  EXPECT_EQ(ip, "1.2.3.4");
  EXPECT_EQ(place, "广东  深圳"_gbk);
}

// The mailbox goes into the envelope and two header lines; one that could end a line or close
// the address early is refused before anything is sent.
TEST(FeedbackTextTest, MailHeaderLines) {
  const auto lines = MailHeaderLines("岚铃"_gbk, "fb@example.com");
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, (std::vector<std::string>{"Subject: =?GBK?B?4bDB5Q==?=",
                                              "From: <fb@example.com>", "To: <fb@example.com>"}));
  for (const char* mailbox : {"", "a@b>\r\nBcc: c@d", "a@b\nX: y", "a b@c", "<a@b>", "a@b\x7f"}) {
    SCOPED_TRACE(mailbox);
    EXPECT_FALSE(MailHeaderLines("s", mailbox).has_value());
  }
}

}  // namespace
}  // namespace lanling
