#include "payment/payment_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/net/http_trust.h"
#include "support/settings/program_paths.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "tests/payment/scoped_zone.h"
#include "tests/testing/fast_standin.h"
#include "tests/testing/recording_media_player.h"
#include "tests/testing/shop_clock.h"
#include "tests/testing/temp_dir.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;
using main_window::kPaymentList;
using standin::HostRole;
using standin::Layout;
using testing::ReadFileBytes;
using Rows = std::vector<std::vector<std::string>>;

// The message as the sync loop hands it over: Content in GBK, entities still in place.
WebMessage Received(const standin::Message& message) {
  // Only MsgType and Content are filled, and Content is converted from UTF-8 to GBK to match what
  // the sync loop delivers.
  WebMessage received;
  received.MsgType = std::to_string(message.msg_type);
  received.Content = Utf8ToGbk(message.content);
  return received;
}

standin::PaymentNotice TimestampNotice(std::string amount, std::string stamp,
                                       std::string remark = "") {
  standin::PaymentNotice notice;
  notice.amount = std::move(amount);
  notice.timestamp = std::move(stamp);
  notice.remark = std::move(remark);
  // The running total always claims a first payment worth just this amount. Such a count is never
  // past the list's last one + 1, and the sum never exceeds the list's total, so a default notice
  // tells no gap. Tests that want a gap override summary.
  notice.summary = "今日第1笔收款，共计￥" + notice.amount;
  return notice;
}

// Everything a payment reaches: the main window, the stand-in's speech service, a recording
// player and the record file in a directory of the test's own.
class PaymentPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OverrideProgramDirectory(dir_.path());
    standin_ = standin::Standin::Start(testing::FastStandinOptions());
    ASSERT_NE(standin_, nullptr);
    SetExtraCaFile(standin_->CaFile().string());
    fs::create_directory(audio_dir_);
    speech_ =
        std::make_unique<SpeechClient>(standin::InstallationFor(*standin_), player_, audio_dir_);
    pipeline_ = std::make_unique<PaymentPipeline>(layer_, log_, *speech_);
    layer_.Open(kMainWindow, OpenMode::kModeless);
  }
  void TearDown() override {
    SetExtraCaFile("");
    OverrideProgramDirectory({});
  }

  void Handle(const standin::PaymentNotice& notice) {
    HandlePaymentMessage(Received(standin::PaymentMessage(notice)), *pipeline_);
  }
  std::string RecordFile() const { return ReadFileBytes(dir_ / "微信收款记录.txt"); }
  bool RecordFileExists() const { return fs::exists(dir_ / "微信收款记录.txt"); }
  std::vector<standin::RecordedRequest> SpeechRequests() const {
    std::vector<standin::RecordedRequest> requests;
    for (auto& request : standin_->Requests()) {
      if (request.role == HostRole::kSpeechToken || request.role == HostRole::kSpeechSynthesis) {
        requests.push_back(request);
      }
    }
    return requests;
  }

  // Declared first, so the zone is set before every other member is built and restored after all
  // are destroyed. Under POSIX TZ rules "CST-8" is UTC+8.
  testing::ScopedZone zone_{"CST-8"};
  testing::TempDir dir_;
  // Relies on dir_ being declared, and so initialised, before it.
  fs::path audio_dir_ = dir_ / "audio";
  std::unique_ptr<standin::Standin> standin_;
  testing::RecordingMediaPlayer player_;
  std::unique_ptr<SpeechClient> speech_;
  WindowLayer layer_{ProgramWindows()};
  // Declared after layer_, which it holds by reference, and before pipeline_, which is built from
  // both in SetUp.
  PaymentLog log_{layer_, FileSync::kOn, testing::ShopClock()};
  std::unique_ptr<PaymentPipeline> pipeline_;
};

struct LayoutCase {
  const char* what;
  standin::PaymentNotice notice;
  // The row, summary, spoken text and line are all written in UTF-8 and converted with Gbk where
  // they are compared.
  std::vector<std::string> row;  // UTF-8
  const char* summary;
  const char* spoken;
  const char* line;
};

// Lets gtest print a case by its name alone instead of dumping the whole struct.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.what; }

// In this layout the purchase time fills the time cell, the order number the code cell and the
// nickname the remark cell.
standin::PaymentNotice OrderNotice() {
  standin::PaymentNotice order;
  order.layout = Layout::kOrderNumber;
  order.amount = "8.00";
  order.purchase_time = "2018-06-12 10:41:02";
  order.nick_name = "小王";
  order.order_number = "4200000123";
  order.summary = "今日已收款1笔，共计￥8.00";
  return order;
}

class PaymentLayoutTest : public PaymentPipelineTest,
                          public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(PaymentLayoutTest, APaymentIsListedSpokenPlayedAndSaved) {
  const LayoutCase& c = GetParam();
  Handle(c.notice);

  std::vector<std::string> row;
  for (const auto& cell : c.row) row.push_back(Gbk(cell));
  EXPECT_EQ(layer_.Rows(kPaymentList), Rows{row});
  EXPECT_EQ(layer_.ScrolledRow(kPaymentList), 0);
  EXPECT_EQ(layer_.Text(main_window::kPaymentCount), "共计收款订单：1 笔 "_gbk);
  EXPECT_EQ(layer_.Text(main_window::kSummary), Gbk(c.summary));
  EXPECT_EQ(layer_.TextColor(main_window::kSummary), kTeal);

  const auto requests = SpeechRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/oauth/2.0/token");
  EXPECT_EQ(requests[0].query,
            "grant_type=client_credentials&client_id=" + standin_->options().speech_client_id +
                "&client_secret=" + standin_->options().speech_client_secret);
  EXPECT_EQ(requests[1].path, "/text2audio");
  EXPECT_FALSE(requests[1].Param("tok").empty());
  // The query is compared whole, so its parameter order matters. tok and cuid are read back from
  // the request because the client chooses them.
  EXPECT_EQ(requests[1].query,
            "tex=" + UrlEncode(Gbk(c.spoken), false, true) + "&tok=" + requests[1].Param("tok") +
                "&cuid=" + requests[1].Param("cuid") + "&ctp=1&lan=zh&vol=5&per=4");
  EXPECT_EQ(standin_->SpokenTexts(), std::vector<std::string>{c.spoken});
  const auto played = player_.played();
  ASSERT_EQ(played.size(), 1u);
  // The audio file must still exist when the player is called, and its bytes must be non-empty.
  EXPECT_TRUE(played[0].existed);
  EXPECT_FALSE(played[0].bytes.empty());

  EXPECT_EQ(RecordFile(), Gbk(c.line));
}

// The last argument names each instantiation after its case's what field.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PaymentLayoutTest,
    ::testing::Values(
        LayoutCase{"timestamp",
                   TimestampNotice("12.50", "1528771230"),
                   {"#1", "2018-6-12 10:40:30", "", "1528771230", "√ 收款成功", "￥：12.50"},
                   "今日第1笔收款，共计￥12.50",
                   "微信收款到账、一十二点五元、、、欢迎再次光临！",
                   "#1  2018-6-12 10:40:30    √ 收款成功  ￥：12.50  \r\n"},
        LayoutCase{"order_number",
                   OrderNotice(),
                   {"#1", "2018-06-12 10:41:02", "小王", "4200000123", "√ 收款成功", "￥：8.00"},
                   "今日已收款1笔，共计￥8.00",
                   "微信收款到账、八元、、、欢迎再次光临！",
                   "#1  2018-06-12 10:41:02  小王  √ 收款成功  ￥：8.00  \r\n"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(PaymentPipelineTest, PaymentsAreHandledInOrderAndRepeatsDropped) {
  const standin::PaymentNotice first = TimestampNotice("12.50", "1528771230", "ab");
  Handle(first);
  Handle(TimestampNotice("3", "1528771290"));
  // The repeated first notice is dropped, so it adds no row, speech or line. The row times step by
  // 60 seconds with the timestamps.
  Handle(first);
  Handle(TimestampNotice("0.05", "1528771350"));

  EXPECT_EQ(layer_.RowCount(kPaymentList), 3);
  EXPECT_EQ(layer_.Text(main_window::kPaymentCount), "共计收款订单：3 笔 "_gbk);
  EXPECT_EQ(standin_->SpokenTexts(),
            (std::vector<std::string>{"微信收款到账、一十二点五元、、、欢迎再次光临！",
                                      "微信收款到账、三元、、、欢迎再次光临！",
                                      "微信收款到账、零点零五元、、、欢迎再次光临！"}));
  EXPECT_EQ(player_.played().size(), 3u);
  EXPECT_EQ(RecordFile(),
            "#1  2018-6-12 10:40:30  ab  √ 收款成功  ￥：12.50  \r\n"
            "#2  2018-6-12 10:41:30    √ 收款成功  ￥：3  \r\n"
            "#3  2018-6-12 10:42:30    √ 收款成功  ￥：0.05  \r\n"_gbk);
}

// The gap a notice tells is spoken after its amount, not instead of it; with the voice off it is
// only shown.
TEST_F(PaymentPipelineTest, AGapIsSpokenAfterTheAmount) {
  Handle(TimestampNotice("12.50", "1528771230"));
  standin::PaymentNotice third = TimestampNotice("3", "1528771290");
  // The list already holds 12.50, so with this 3.00 it totals 15.50. The notice claims a third
  // payment and 20.00, which is one payment and 4.50 missing, spoken after the amount.
  third.summary = "今日第3笔收款，共计￥20.00";
  Handle(third);
  EXPECT_EQ(standin_->SpokenTexts(),
            (std::vector<std::string>{"微信收款到账、一十二点五元、、、欢迎再次光临！",
                                      "微信收款到账、三元、、、欢迎再次光临！",
                                      "可能漏收1笔，共四点五元，请在手机上核对"}));

  // With voice off, a fifth payment claimed against three listed rows tells a gap of one, shown on
  // the status line only.
  layer_.Hide(main_window::kVoiceOn);
  standin::PaymentNotice fifth = TimestampNotice("1", "1528771350");
  fifth.summary = "今日第5笔收款";
  Handle(fifth);
  EXPECT_EQ(standin_->SpokenTexts().size(), 3u);
  EXPECT_EQ(layer_.Text(main_window::kStatusLine), "可能漏收 1 笔，请在手机上核对"_gbk);
}

TEST_F(PaymentPipelineTest, SwitchesAreReadAtEachPayment) {
  layer_.Hide(main_window::kRecordOn);
  layer_.Hide(main_window::kVoiceOn);
  Handle(TimestampNotice("1", "1528771230"));
  Handle(TimestampNotice("2", "1528771290"));
  // With the record switch off, nothing is written and no speech request is made.
  EXPECT_FALSE(RecordFileExists());
  EXPECT_TRUE(SpeechRequests().empty());
  EXPECT_TRUE(player_.played().empty());

  layer_.Show(main_window::kRecordOn);
  EXPECT_FALSE(RecordFileExists());  // switching on writes nothing by itself
  Handle(TimestampNotice("3", "1528771350"));
  EXPECT_TRUE(SpeechRequests().empty());
  // The first save after switching on writes all three rows, because two were listed while the
  // switch was off.
  EXPECT_EQ(RecordFile(), RecordFileText(layer_.Rows(kPaymentList)));
  EXPECT_EQ(layer_.RowCount(kPaymentList), 3);

  layer_.Show(main_window::kVoiceOn);
  Handle(TimestampNotice("4", "1528771410"));
  EXPECT_EQ(standin_->SpokenTexts(),
            std::vector<std::string>{"微信收款到账、四元、、、欢迎再次光临！"});
}

TEST_F(PaymentPipelineTest, FailedSpeechStillListsAndSaves) {
  // The first payment fetches the token that the second one uses again.
  standin_->SetSpeechFailure(true);
  Handle(TimestampNotice("12.50", "1528771230"));
  standin::Fault fault;
  fault.kind = standin::FaultKind::kStatus500;
  standin_->FailNext(standin::Endpoint::kSpeechSynthesis, fault);
  standin_->SetSpeechFailure(false);
  Handle(TimestampNotice("3", "1528771290"));

  // Three requests mean one token fetch, by the first payment, plus one synthesis attempt per
  // payment. The second payment reused the token.
  EXPECT_EQ(SpeechRequests().size(), 3u);
  EXPECT_TRUE(player_.played().empty());
  // A failed synthesis leaves no audio file behind.
  EXPECT_TRUE(fs::is_empty(audio_dir_));
  EXPECT_EQ(layer_.RowCount(kPaymentList), 2);
  EXPECT_EQ(RecordFile(), RecordFileText(layer_.Rows(kPaymentList)));
}

// What the owner sees stays in order (row, voice, record file), while the voice's requests
// start before the row so that nothing on the way delays the play call.
TEST_F(PaymentPipelineTest, TheVoiceStartsBeforeTheRowAndPlaysBeforeTheFileIsWritten) {
  struct Seen {
    // The defaults would fail the expectations below if Prepare or Play were never called.
    int rows_at_prepare = -1;
    int rows_at_play = -1;
    bool file_at_play = true;
    std::string text;
  };
  class OrderSpeech final : public SpeechOutput {
   public:
    OrderSpeech(WindowLayer& layer, fs::path record, Seen& seen)
        : layer_(layer), record_(std::move(record)), seen_(seen) {}
    // The pipeline must go through Prepare and Play, so a direct SpeakText fails the test.
    void SpeakText(std::string_view, int) override { ADD_FAILURE() << "spoken unprepared"; }
    std::unique_ptr<PreparedSpeech> Prepare(std::string text, int) override {
      seen_.rows_at_prepare = layer_.RowCount(kPaymentList);
      seen_.text = std::move(text);
      class Played final : public PreparedSpeech {
       public:
        explicit Played(OrderSpeech& owner) : owner_(owner) {}
        void Play() override {
          owner_.seen_.rows_at_play = owner_.layer_.RowCount(kPaymentList);
          owner_.seen_.file_at_play = fs::exists(owner_.record_);
        }
        OrderSpeech& owner_;
      };
      return std::make_unique<Played>(*this);
    }
    WindowLayer& layer_;
    fs::path record_;
    Seen& seen_;
  };
  Seen seen;
  OrderSpeech speech(layer_, dir_ / "微信收款记录.txt", seen);
  PaymentPipeline pipeline(layer_, log_, speech);
  HandlePaymentMessage(Received(standin::PaymentMessage(TimestampNotice("3", "1528771230"))),
                       pipeline);
  // Prepare ran before the row was added, and Play ran after it but before the record file was
  // written. The file was still written by the time the handler returned.
  EXPECT_EQ(seen.rows_at_prepare, 0);
  EXPECT_EQ(seen.rows_at_play, 1);
  EXPECT_FALSE(seen.file_at_play);
  EXPECT_EQ(seen.text, "微信收款到账、三元、、、欢迎再次光临！"_gbk);
  EXPECT_TRUE(RecordFileExists());
}

}  // namespace
}  // namespace lanling
