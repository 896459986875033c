// The feedback window against a real SMTP server started here (python3-aiosmtpd) with a
// certificate made for the test: the mail as received, the refusal of a server without
// STARTTLS, the reconnect countdown of a server that is down, and the window's small handlers.
#include "app/feedback.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "app/smtp_mail.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "tests/app/app_fixture.h"
#include "tests/app/smtp_fault_relay.h"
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
    for (const auto& folder : {TempDirectory(), dir_.path()}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("lanling-shot-", 0) == 0) return true;
      }
    }
    return false;
  }
  // Opens the window and waits until its connection test has shown the send button and ended.
  void OpenConnected() {
    ASSERT_TRUE(ui().Fire(mw::kFeedbackButton, Event::kClick));
    ASSERT_TRUE(WaitUntil([&] { return ui().IsVisible(fw::kSendButton); }));
    ASSERT_TRUE(WaitUntil([&] { return !app().workers().Running(WorkerKind::kFeedbackConnect); }));
  }
};

// Stops the first worker thread that hides the feedback window's close button, inside that
// change, until released: the send worker's first step.
class SendHold final {
 public:
  explicit SendHold(WindowLayer& ui) : ui_(ui) {
    listener_ = ui_.AddListener([this](const ChangeNotice& notice) {
      if (notice.window != fw::kCloseButton.window || notice.control != fw::kCloseButton.control ||
          std::this_thread::get_id() == test_thread_) {
        return;
      }
      std::unique_lock lock(mutex_);
      if (held_) return;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    });
  }
  ~SendHold() {
    Release();
    ui_.RemoveListener(listener_);
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  WindowLayer& ui_;
  const std::thread::id test_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  int listener_ = 0;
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
  const std::filesystem::path chosen = dir_ / "收款报告.log";
  testing::WriteFileBytes(chosen, bytes);
  platform().set_chosen(chosen);
  ASSERT_TRUE(ui().Fire(mw::kFeedbackButton, Event::kClick));
  ASSERT_TRUE(WaitUntil([&] { return ui().IsVisible(fw::kSendButton); }));
  ASSERT_TRUE(ui().Fire(fw::kBrowseButton, Event::kClick));
  EXPECT_EQ(platform().chooser_title(), "请选择图片文件上传"_gbk);
  // The chooser's UTF-8 path is shown as program text.
  EXPECT_EQ(ui().Text(fw::kAttachmentPath), dir_.path().string() + "/" + "收款报告.log"_gbk);
  ASSERT_TRUE(WaitUntil([&] { return ui().Text(fw::kAttachmentSize) == "文件大小：4 KB"_gbk; }));
  ASSERT_TRUE(ui().Fire(fw::kErrorRadio, Event::kClick));
  EXPECT_FALSE(ui().IsChecked(fw::kSuggestionRadio));
  Type(fw::kContentEdit, "x");
  Type(fw::kContactEdit, "777");
  ASSERT_TRUE(ui().Fire(fw::kSendButton, Event::kClick));
  ASSERT_TRUE(WaitUntil([&] { return ui().Text(fw::kMailStatus) == "发送成功！     "_gbk; }));
  EXPECT_EQ(server.File("attachment.bin"), bytes);
  EXPECT_EQ(server.File("attachment_name.txt"), "收款报告.log");
  EXPECT_EQ(ui().Text(fw::kAttachmentPath), "");
  EXPECT_NE(server.File("body.bin").find("【反馈类型：错误反馈】"_gbk), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(chosen));  // the owner's file stays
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
  ASSERT_TRUE(WaitUntil([&] { return app().state.reconnecting_open.load() != 0; }));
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

class FeedbackRelayTest : public FeedbackTest {
 protected:
  FeedbackRelayTest() {
    EXPECT_TRUE(server_.WaitReady());
    EXPECT_NE(relay_.port(), 0);
    UseServer(relay_.port());
  }

  SmtpServer server_{dir_ / "mail", true};
  testing::SmtpFaultRelay relay_{server_.port()};
};

// The server check before a send waits for the mail server on the send's own thread: the click
// returns before the check has even begun, with a silent server that would keep it waiting.
TEST_F(FeedbackRelayTest, TheSendChecksTheServerOffTheInterfaceThread) {
  OpenConnected();
  Type(fw::kContentEdit, "x");
  Type(fw::kContactEdit, "1");
  relay_.Fail(testing::SmtpFault::kSilent, 0);
  const int before = relay_.Connections();
  SendHold hold(ui());
  ASSERT_TRUE(ui().Fire(fw::kSendButton, Event::kClick));
  EXPECT_EQ(relay_.Connections(), before);
  EXPECT_EQ(ui().Text(fw::kMailStatus), "发送中...      "_gbk);
  ASSERT_TRUE(hold.WaitHeld());
  hold.Release();
  ASSERT_TRUE(WaitUntil([&] { return relay_.Connections() == before + 1; }));
}

// The screenshot never lies on disk: a send stalled after it was taken shows what a process that
// ends now would leave behind.
TEST_F(FeedbackRelayTest, TheScreenshotIsNeverWrittenToDisk) {
  OpenConnected();
  Type(fw::kContentEdit, "x");
  Type(fw::kContactEdit, "1");
  relay_.Fail(testing::SmtpFault::kSilent, 1);  // the check gets through, the send stalls
  const int before = relay_.Connections();
  ASSERT_TRUE(ui().Fire(fw::kSendButton, Event::kClick));
  ASSERT_TRUE(WaitUntil([&] { return relay_.Connections() == before + 2; }));
  EXPECT_FALSE(ShotFoldersLeft());
}

// A worker of a window the owner closed never touches the one opened after it: neither a send
// that succeeds (it empties the edit box) nor one whose server check fails (its reconnect
// countdown ends by closing the window).
TEST_F(FeedbackRelayTest, WorkersOfAClosedWindowLeaveTheNextOneAlone) {
  struct Case {
    const char* name;
    bool check_fails;
  };
  for (const Case& c : {Case{"send succeeds", false}, Case{"server check fails", true}}) {
    SCOPED_TRACE(c.name);
    relay_.Clear();
    OpenConnected();
    Type(fw::kContentEdit, "first"_gbk);
    Type(fw::kContactEdit, "1");
    SendHold hold(ui());
    ASSERT_TRUE(ui().Fire(fw::kSendButton, Event::kClick));
    ASSERT_TRUE(hold.WaitHeld());
    // Esc while the send waits to go: the window closes at once, and a new one opens. The new
    // window's connection test reaches the server; the held send then meets a closed door.
    ASSERT_TRUE(ui().Fire({kFeedbackWindow, ""}, Event::kCloseQuery));
    ASSERT_FALSE(ui().IsOpen(kFeedbackWindow));
    relay_.Fail(c.check_fails ? testing::SmtpFault::kClose : testing::SmtpFault::kNone, 1);
    OpenConnected();
    Type(fw::kContentEdit, "second, not yet sent"_gbk);

    hold.Release();
    ASSERT_TRUE(WaitUntil([&] { return !app().workers().Running(WorkerKind::kFeedbackSend); }));
    if (!c.check_fails) {
      ASSERT_TRUE(WaitUntil([&] { return server_.Has("body.bin"); }));
    }
    // An earlier window's countdown, had it reached this one, runs on this window's timer.
    for (int tick = 0; tick < 15; ++tick) (void)program_->Tick(fw::kReconnectTimer);
    ASSERT_TRUE(WaitUntil([&] { return !app().workers().Running(WorkerKind::kReconnect); }));
    EXPECT_TRUE(ui().IsOpen(kFeedbackWindow));
    EXPECT_EQ(ui().Text(fw::kContentEdit), "second, not yet sent"_gbk);
    EXPECT_EQ(ui().Text(fw::kMailStatus), "");
    EXPECT_TRUE(ui().IsVisible(fw::kSendButton));
    EXPECT_FALSE(ui().IsEnabled(mw::kFeedbackButton));
    ASSERT_TRUE(ui().Fire(fw::kCrossButton, Event::kClick));
    EXPECT_FALSE(ui().IsOpen(kFeedbackWindow));
  }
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
