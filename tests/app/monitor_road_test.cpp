// The whole road of a headless monitor against the stand-in: a code on screen, scanned,
// confirmed, online; a payment listed, announced and recorded; then the server drops the session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/switch_handlers.h"
#include "payment/payment_log.h"
#include "payment/payment_pipeline.h"
#include "payment/speech.h"
#include "payment/time_helpers.h"
#include "session/login_pacing.h"
#include "session/qr_login.h"
#include "session/session_context.h"
#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/net/http_trust.h"
#include "support/runtime/process_flags.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "tests/app/monitor_harness.h"
#include "tests/testing/fast_standin.h"
#include "tests/testing/recording_media_player.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

namespace mw = main_window;
using testing::WaitUntil;

class MonitorRoadTest : public ::testing::Test {
 protected:
  MonitorRoadTest() {
    ResetProcessFlags();
    OverrideProgramDirectory(dir_.path());
    ForceClockForTesting(true);
    standin_ = standin::Standin::Start(testing::FastStandinOptions());
    SetExtraCaFile(standin_->CaFile().string());
    const InstallationSettings installation = standin::InstallationFor(*standin_);
    ui_.Open(kMainWindow, OpenMode::kModeless);
    RegisterSwitchHandlers(ui_);
    session_ = std::make_unique<WebSession>(SessionHosts::From(installation));
    speech_ = std::make_unique<SpeechClient>(installation, player_, dir_.path());
    pipeline_ = std::make_unique<PaymentPipeline>(ui_, log_, *speech_);
    // The context only holds references to the members above, so they must outlive it; the braces
    // leave its last field at its default.
    context_ = std::make_unique<SessionContext>(
        SessionContext{ui_, *session_, login_, workers_, *pipeline_, {}});
    // Shortened pauses keep the login loop from slowing the test; the defaults would only make it
    // wait longer.
    pacing_.failed_poll_pause = std::chrono::milliseconds(10);
    pacing_.success_notice = std::chrono::milliseconds(20);
  }

  // Workers are stopped first so that none of them touches the window layer, the pipeline or the
  // session while the members are being destroyed.
  ~MonitorRoadTest() override {
    workers_.StopAll();
    ForceClockForTesting(std::nullopt);
    OverrideProgramDirectory({});
  }

  testing::TempDir dir_;

  std::unique_ptr<standin::Standin> standin_;
  WindowLayer ui_{ProgramWindows()};
  std::unique_ptr<WebSession> session_;
  LoginData login_;
  WorkerSlots workers_;
  testing::RecordingMediaPlayer player_;
  std::unique_ptr<SpeechClient> speech_;
  PaymentLog log_{ui_};
  std::unique_ptr<PaymentPipeline> pipeline_;
  LoginPacing pacing_;
  std::unique_ptr<SessionContext> context_;
};

// The road walked by a plain service and by one whose codes, tickets and ports hold digits, whose
// pass ticket is percent-encoded, whose cookies carry attributes, whose QR picture is a JPEG and
// which ends the session with 1102.
class MonitorRoadUnderConditionsTest : public MonitorRoadTest,
                                       public ::testing::WithParamInterface<bool> {};

// With GetParam false every condition is switched off, and with true every one is switched on, so
// the two runs differ only in the conditions.
TEST_P(MonitorRoadUnderConditionsTest, ScanPayAndDrop) {
  ASSERT_NE(standin_, nullptr);
  const bool hard = GetParam();
  for (const auto condition :
       {standin::Condition::kDigitsInCodes, standin::Condition::kEncodedPassTicket,
        standin::Condition::kCookieAttributes, standin::Condition::kJpegQr}) {
    standin_->SetCondition(condition, hard);
  }
  // Login goes from code to scan to confirm, and each step is judged by the title text, since the
  // workers change it asynchronously.
  RefreshLoginQr(*context_, {}, pacing_);
  ASSERT_TRUE(standin_->ScanLogin());
  ASSERT_TRUE(
      WaitUntil([&] { return ui_.Text(mw::kTitle) == mw::TitleText(mw::TitleState::kScanned); }));
  ASSERT_TRUE(standin_->ConfirmLogin());
  ASSERT_TRUE(
      WaitUntil([&] { return ui_.Text(mw::kTitle) == mw::TitleText(mw::TitleState::kOnline); }));
  // Once session initialisation ends, the sync worker must be the one left running, because
  // payments arrive only through it.
  ASSERT_TRUE(WaitUntil([&] { return !workers_.Running(WorkerKind::kSessionInit); }));
  ASSERT_TRUE(workers_.Running(WorkerKind::kSync));

  standin::PaymentNotice notice;
  notice.amount = "12.50";
  notice.remark = "ab";
  notice.summary = "今日第1笔";
  notice.timestamp = "1528771230";
  standin_->DeliverPayment(notice);

  // The record file's appearance is the sign that the pipeline has finished a payment; the list,
  // the counters and the voice are checked only after that.
  const std::filesystem::path record = dir_ / "微信收款记录.txt";
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(record); }));
  EXPECT_EQ(ui_.RowCount(mw::kPaymentList), 1);
  EXPECT_EQ(ui_.Cell(mw::kPaymentList, 0, mw::kOrderColumn), "#1");
  EXPECT_EQ(ui_.Text(mw::kPaymentCount), "共计收款订单：1 笔 "_gbk);
  EXPECT_EQ(ui_.Text(mw::kSummary), "今日第1笔"_gbk);
  // The record line holds the order number, the time, the remark, the success mark and the amount,
  // ends in CRLF and is in GBK.
  EXPECT_EQ(testing::ReadFileBytes(record),
            "#1  2018-6-12 10:40:30  ab  √ 收款成功  ￥：12.50  \r\n"_gbk);
  ASSERT_EQ(player_.played().size(), 1u);
  EXPECT_FALSE(player_.played()[0].bytes.empty());
  ASSERT_FALSE(standin_->SpokenTexts().empty());
  // The amount "12.50" is spoken without its trailing zero.
  EXPECT_EQ(standin_->SpokenTexts().back(), "微信收款到账、一十二点五元、、、欢迎再次光临！");

  // The same notice again changes nothing.
  standin_->DeliverPayment(notice);
  ASSERT_TRUE(testing::WaitForMessagesHandled(*standin_));
  EXPECT_EQ(ui_.RowCount(mw::kPaymentList), 1);

  // The plain service drops with 1101 and the hard one with 1102; both must lead to the same
  // dropped state.
  standin_->DropSession(hard ? 1102 : 1101);
  ASSERT_TRUE(WaitUntil([&] { return ui_.IsCreated(kRestartNoticeWindow); }));
  EXPECT_EQ(ui_.Text(mw::kTitle), mw::TitleText(mw::TitleState::kDropped));
  EXPECT_EQ(ui_.Text(mw::kStatusLine), "正在尝试重启系统"_gbk);
  EXPECT_EQ(ReadSetting(Setting::kWindowMessage, ""), Gbk(settings_text::kDropMessage));
  EXPECT_EQ(SessionOnline.load(), 0);
  EXPECT_EQ(NotSignedIn.load(), 1);
  ui_.Close(kRestartNoticeWindow);
  EXPECT_TRUE(WaitUntil([&] { return !workers_.Running(WorkerKind::kSync); }));
  // Closing the notice ends the sync worker, but the payment list is not cleared.
  EXPECT_EQ(ui_.RowCount(mw::kPaymentList), 1);  // the run's list stays until the restart
}

// The Bool values give two runs, named Plain and Hard.
INSTANTIATE_TEST_SUITE_P(Service, MonitorRoadUnderConditionsTest, ::testing::Bool(),
                         [](const auto& param_info) {
                           return param_info.param ? "Hard" : "Plain";
                         });

// The road against a stand-in that answers as the real hosts do: only the session's own hosts
// know it, a ticket is good once, and (in one case) the account may not sign in on the web. The
// login names either web host; the installation names the push hosts right or swapped.
struct RealCase {
  const char* name;
  standin::HostRole web;
  bool push_hosts_swapped;
  bool web_login_refused;
};

// Lets gtest print a case by its name.
void PrintTo(const RealCase& c, std::ostream* out) { *out << c.name; }

class RealServiceRoadTest : public ::testing::TestWithParam<RealCase> {
 protected:
  static standin::Options Holding() {
    // Long polls held for a second, so that a loop of them keeps under two requests a second.
    standin::Options options = testing::FastStandinOptions();
    options.login_poll_hold = std::chrono::milliseconds(1000);
    options.sync_check_hold = std::chrono::milliseconds(1000);
    return options;
  }

  // Signs in on the case's web host, then delivers two messages in one batch: one timed and one in
  // the order-number layout. The order amount reuses the last digit of `amount`, so "12.51" gives
  // "8.01". The amounts used across the two sign-ins are all different, so a line left from the
  // first sign-in cannot satisfy the second.
  void SignInAndPay(const std::string& amount, long long stamp) {
    monitor_.StartLogin();
    ASSERT_TRUE(monitor_.CompleteLogin(std::chrono::seconds(60), GetParam().web));
    standin::PaymentNotice order;
    order.layout = standin::Layout::kOrderNumber;
    order.amount = "8.0" + amount.substr(amount.size() - 1);
    order.purchase_time = "2018-06-12 10:41:02";
    order.nick_name = "小王";
    order.order_number = "42" + std::to_string(stamp);
    standin::PaymentNotice timed;
    timed.amount = amount;
    timed.timestamp = std::to_string(stamp);
    monitor_.standin().Deliver({standin::PaymentMessage(timed), standin::PaymentMessage(order)});
    for (const std::string& paid : {amount, order.amount}) {
      const std::string line = Gbk("￥：" + paid);
      // Each amount must appear on exactly one record line.
      ASSERT_TRUE(WaitUntil([&] { return monitor_.RecordLinesWith(line) == 1; })) << paid;
    }
  }

  // Requests to each path since the run began, at most two a second and a few besides.
  void ExpectNoFastLoop(std::chrono::steady_clock::time_point start) {
    // Worked limit: after 10.4 s, 2 × 10.4 = 20.8 is truncated to 20, and adding 4 allows 24
    // requests per path.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::map<std::string, int> per_path;
    for (const auto& request : monitor_.standin().Requests()) ++per_path[request.path];
    for (const auto& [path, count] : per_path) {
      EXPECT_LE(count, static_cast<int>(2 * seconds) + 4) << path << " in " << seconds << " s";
    }
  }

  testing::MonitorHarness monitor_{Holding()};
};

TEST_P(RealServiceRoadTest, SignsInPaysDropsAndSignsInAgain) {
  const RealCase& c = GetParam();
  ASSERT_TRUE(monitor_.started());
  standin::Standin& standin = monitor_.standin();
  for (const auto condition : {standin::Condition::kCheckedHosts, standin::Condition::kTicketOnce,
                               standin::Condition::kCookieAttributes}) {
    standin.SetCondition(condition, true);
  }
  // Only the refused case has web login refused; the other three conditions hold for every case.
  standin.SetCondition(standin::Condition::kPlainLoginRefused, c.web_login_refused);
  // The swapped installation is read only at start, hence the restart.
  if (c.push_hosts_swapped) {
    monitor_.AdjustInstallation(
        [](InstallationSettings& s) { std::swap(s.push_host, s.push_host2); });
    monitor_.Restart();
  }
  // The wrong push host is the one that does not belong to the chosen web host, so with swapped
  // hosts exactly one synccheck is expected to reach it.
  const auto wrong_push = c.web == standin::HostRole::kPrimaryWeb
                              ? standin::HostRole::kSecondaryPush
                              : standin::HostRole::kPrimaryPush;
  const auto wrong_push_checks = [&] {
    int count = 0;
    for (const auto& request : standin.Requests()) {
      count += request.role == wrong_push && request.path.ends_with("synccheck");
    }
    return count;
  };
  const auto start = std::chrono::steady_clock::now();

  SignInAndPay("12.51", 1528771230);
  EXPECT_EQ(wrong_push_checks(), c.push_hosts_swapped ? 1 : 0);
  // A refused web login must be remembered as desktop login in the settings.
  EXPECT_EQ(ReadSetting(Setting::kDesktopLogin, "0"), c.web_login_refused ? "1" : "0");

  standin.DropSession(1101);
  ASSERT_TRUE(WaitUntil([&] { return monitor_.ui().IsOpen(kRestartNoticeWindow); }));
  EXPECT_EQ(monitor_.ui().Text(mw::kTitle), mw::TitleText(mw::TitleState::kDropped));
  // The span that is checked includes the drop, so a retry loop after the drop would also be
  // caught.
  ExpectNoFastLoop(start);

  // The next start: a refused account goes straight to desktop mode, one scan.
  standin.ClearRequests();
  const auto restart = std::chrono::steady_clock::now();
  monitor_.Restart();
  SignInAndPay("3.22", 1528771290);
  // The new-login-page exchange must happen once. It carries an extspam header only when the
  // account was refused, so desktop mode is taken directly and not after a failed web attempt.
  int exchanges = 0;
  for (const auto& request : standin.Requests()) {
    if (!request.path.ends_with("webwxnewloginpage")) continue;
    ++exchanges;
    EXPECT_EQ(request.Header("extspam").empty(), !c.web_login_refused);
  }
  EXPECT_EQ(exchanges, 1);
  EXPECT_EQ(wrong_push_checks(), c.push_hosts_swapped ? 1 : 0);
  ExpectNoFastLoop(restart);
}

// The cases cover both web hosts, with right and swapped push hosts, plus one refused account.
INSTANTIATE_TEST_SUITE_P(
    RealHosts, RealServiceRoadTest,
    ::testing::Values(
        RealCase{"PrimaryWebRightPush", standin::HostRole::kPrimaryWeb, false, false},
        RealCase{"PrimaryWebWrongPush", standin::HostRole::kPrimaryWeb, true, false},
        RealCase{"SecondaryWebRightPush", standin::HostRole::kSecondaryWeb, false, false},
        RealCase{"SecondaryWebWrongPush", standin::HostRole::kSecondaryWeb, true, false},
        RealCase{"WebLoginRefused", standin::HostRole::kPrimaryWeb, false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace lanling
