// The whole road of a headless monitor against the stand-in: a code on screen, scanned,
// confirmed, online; a payment listed, announced and recorded; then the server drops the session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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
    context_ = std::make_unique<SessionContext>(
        SessionContext{ui_, *session_, login_, workers_, *pipeline_, {}});
    pacing_.failed_poll_pause = std::chrono::milliseconds(10);
    pacing_.success_notice = std::chrono::milliseconds(20);
  }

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

TEST_P(MonitorRoadUnderConditionsTest, ScanPayAndDrop) {
  ASSERT_NE(standin_, nullptr);
  const bool hard = GetParam();
  for (const auto condition :
       {standin::Condition::kDigitsInCodes, standin::Condition::kEncodedPassTicket,
        standin::Condition::kCookieAttributes, standin::Condition::kJpegQr}) {
    standin_->SetCondition(condition, hard);
  }
  RefreshLoginQr(*context_, {}, pacing_);
  ASSERT_TRUE(standin_->ScanLogin());
  ASSERT_TRUE(
      WaitUntil([&] { return ui_.Text(mw::kTitle) == mw::TitleText(mw::TitleState::kScanned); }));
  ASSERT_TRUE(standin_->ConfirmLogin());
  ASSERT_TRUE(
      WaitUntil([&] { return ui_.Text(mw::kTitle) == mw::TitleText(mw::TitleState::kOnline); }));
  ASSERT_TRUE(WaitUntil([&] { return !workers_.Running(WorkerKind::kSessionInit); }));
  ASSERT_TRUE(workers_.Running(WorkerKind::kSync));

  standin::PaymentNotice notice;
  notice.amount = "12.50";
  notice.remark = "ab";
  notice.summary = "今日第1笔";
  notice.timestamp = "1528771230";
  standin_->DeliverPayment(notice);

  const std::filesystem::path record = dir_ / "微信收款记录.txt";
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(record); }));
  EXPECT_EQ(ui_.RowCount(mw::kPaymentList), 1);
  EXPECT_EQ(ui_.Cell(mw::kPaymentList, 0, mw::kOrderColumn), "#1");
  EXPECT_EQ(ui_.Text(mw::kPaymentCount), "共计收款订单：1 笔 "_gbk);
  EXPECT_EQ(ui_.Text(mw::kSummary), "今日第1笔"_gbk);
  EXPECT_EQ(testing::ReadFileBytes(record),
            "#1  2018-6-12 10:40:30  ab  √ 收款成功  ￥：12.50  \r\n"_gbk);
  ASSERT_EQ(player_.played().size(), 1u);
  EXPECT_FALSE(player_.played()[0].bytes.empty());
  ASSERT_FALSE(standin_->SpokenTexts().empty());
  EXPECT_EQ(standin_->SpokenTexts().back(), "微信收款到账、一十二点五元、、、欢迎再次光临！");

  // The same notice again changes nothing.
  standin_->DeliverPayment(notice);
  ASSERT_TRUE(testing::WaitForMessagesHandled(*standin_));
  EXPECT_EQ(ui_.RowCount(mw::kPaymentList), 1);

  standin_->DropSession(hard ? 1102 : 1101);
  ASSERT_TRUE(WaitUntil([&] { return ui_.IsCreated(kRestartNoticeWindow); }));
  EXPECT_EQ(ui_.Text(mw::kTitle), mw::TitleText(mw::TitleState::kDropped));
  EXPECT_EQ(ui_.Text(mw::kStatusLine), "正在尝试重启系统"_gbk);
  EXPECT_EQ(ReadSetting(Setting::kWindowMessage, ""), Gbk(settings_text::kDropMessage));
  EXPECT_EQ(SessionOnline.load(), 0);
  EXPECT_EQ(NotSignedIn.load(), 1);
  ui_.Close(kRestartNoticeWindow);
  EXPECT_TRUE(WaitUntil([&] { return !workers_.Running(WorkerKind::kSync); }));
  EXPECT_EQ(ui_.RowCount(mw::kPaymentList), 1);  // the run's list stays until the restart
}

INSTANTIATE_TEST_SUITE_P(Service, MonitorRoadUnderConditionsTest, ::testing::Bool(),
                         [](const auto& param_info) {
                           return param_info.param ? "Hard" : "Plain";
                         });

}  // namespace
}  // namespace lanling
