/*
 * Checks payment notice parsing and handling. CutPaymentNotice cuts the amount, payment time,
 * remark, summary and match code from two layouts. In the timestamp layout the match code comes
 * from the link. In the order-number layout it is the order number, and the nickname and running
 * total fill remark and summary. HandlePaymentMessage accepts only type "49" and first looks the
 * match code up, so a known payment is dropped. It then records, reads the voice switch,
 * announces, reads the record switch, saves and forwards. RecordingActions writes every one of
 * those calls into one log so whole sequences can be compared.
 */
#include "payment/notice_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "payment/money_words.h"
#include "payment/time_helpers.h"
#include "support/text/gbk.h"
#include "tests/payment/scoped_zone.h"

namespace lanling {
namespace {

// Behaves like the payment list (a recorded match code is found again) and writes every call
// into one log, switch readings included, so the order can be checked as a whole.
class RecordingActions final : public PaymentActions {
 public:
  // Returns the index of the first row with an equal match code, or -1, so a second delivery is
  // caught just as the real list would catch it.
  int FindPayment(std::string_view match_code) override {
    log.push_back("find " + std::string(match_code));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].match_code == match_code) return static_cast<int>(i);
    }
    return -1;
  }
  // Both kinds of recording append to rows, so silent payments are found again by later look-ups
  // too.
  void RecordPayment(const PaymentNotice& notice) override {
    log.push_back("record " + notice.amount);
    rows.push_back(notice);
  }
  void RecordSilentPayment(const PaymentNotice& notice) override {
    log.push_back("record silently " + notice.amount);
    rows.push_back(notice);
  }
  // Switch readings are logged as well, so a test can see whether a switch was read before or
  // after the announcement.
  bool VoiceSwitchOn() override {
    log.push_back("voice?");
    return voice_on;
  }
  // on_announce lets a test change a switch while the announcement is under way.
  void AnnouncePayment(std::string_view amount) override {
    log.push_back("announce " + std::string(amount));
    if (on_announce) on_announce();
  }
  bool RecordSwitchOn() override {
    log.push_back("record?");
    return record_on;
  }
  void SaveRecordFile() override { log.push_back("save"); }
  void ForwardPayment(const PaymentNotice& notice) override {
    log.push_back("forward " + notice.amount);
  }

  bool voice_on = true;
  bool record_on = true;
  std::function<void()> on_announce;
  std::vector<PaymentNotice> rows;
  std::vector<std::string> log;
};

using Log = std::vector<std::string>;

// The shape of a real notice: escaped markup around the values, the link with its entities.
std::string TimestampNotice(const std::string& amount, const std::string& stamp) {
  // The amount appears twice, in the title and after the amount marker. The stamp sits in the link
  // between "timestamp=" and the next "&amp;", which is where the match code is cut.
  return "&lt;msg&gt;&lt;appmsg appid=\"\" sdkver=\"0\"&gt;&lt;title&gt;"_gbk + "微信支付收款"_gbk +
         amount + "元&lt;/title&gt;&lt;des&gt;&lt;![CDATA["_gbk + "收款金额：￥"_gbk + amount +
         "<br/>付款方留言：ab<br/>汇总：今日第3笔收款，共计￥36.00"_gbk +
         "<br/>备注：收款成功<br/>]]&gt;&lt;/des&gt;&lt;url&gt;&lt;![CDATA["
         "https://pay.example/bill?id=7&amp;timestamp=" +
         stamp + "&amp;sign=ab12]]&gt;&lt;/url&gt;&lt;/appmsg&gt;&lt;/msg&gt;";
}

// The two flags leave out the purchase time or the order number line, covering notices that lack
// either one.
std::string OrderNotice(bool with_time, bool with_number) {
  std::string content = "&lt;des&gt;收款金额：￥8.00<br/>"_gbk;
  if (with_time) content += "买单时间：2018-06-12 10:40:30<br/>"_gbk;
  content += "顾客昵称：小王<br/>截止该单，今日已收款2笔，共计￥20.00，可点击查看详情<br/>"_gbk;
  if (with_number) content += "交易单号：4200000123<br/>"_gbk;
  // Left over from the first pass: it must not survive into the order-number layout.
  content += "付款方留言：none<br/>&lt;/des&gt;"_gbk;
  return content;
}

// Type "49" is the default, the only type the handler accepts.
WebMessage Message(std::string content, std::string type = "49") {
  WebMessage message;
  message.MsgType = std::move(type);
  message.Content = std::move(content);
  message.FromOther = 1;
  return message;
}

class NoticeParserTest : public ::testing::Test {
 protected:
  void SetUp() override { ForceClockForTesting(true); }
  // nullopt undoes the forced clock setting so it does not reach other tests.
  void TearDown() override { ForceClockForTesting(std::nullopt); }

  testing::ScopedZone zone_{"CST-8"};  // an empty match code dates from the epoch, local time
};

TEST_F(NoticeParserTest, CutsBothLayouts) {
  struct Case {
    std::string name, content;
    PaymentNotice expected;
  };
  const std::string remark = "ab";
  const std::string total = "今日第3笔收款，共计￥36.00"_gbk;
  const std::string nickname = "小王"_gbk;
  const std::string running = "今日已收款2笔，共计￥20.00"_gbk;
  // The fields are amount, paid time, remark, summary and match code. The timestamp layout derives
  // the time from the stamp in local time without padding ("2018-6-12"). The order layout copies
  // the purchase time as written ("2018-06-12"). With no usable amount the first pass stands, and
  // the empty match code dates from the epoch: at UTC+8 that is 1970-1-1 08:00:00.
  const Case cases[] = {
      {"timestamp layout",
       TimestampNotice("12.50", "1528771230"),
       {"12.50", "2018-6-12 10:40:30", remark, total, "1528771230"}},
      {"order-number layout",
       OrderNotice(true, true),
       {"8.00", "2018-06-12 10:40:30", nickname, running, "4200000123"}},
      {"no order number",
       OrderNotice(true, false),
       {"8.00", "2018-06-12 10:40:30", nickname, running, ""}},
      {"no purchase time", OrderNotice(false, true), {"8.00", "", nickname, running, "4200000123"}},
      {"timestamp ends the link: the next &amp anywhere later",
       "收款金额：￥1<br/>?timestamp=1528771230]]&gt;&lt;x a=\"1\"&amp;b"_gbk,
       {"1", "", "", "", "1528771230]]&gt;&lt;x a=\"1\""}},
      {"timestamp ends the content: order-number layout",
       "收款金额：￥1<br/>交易单号：9<br/>?timestamp=1528771230"_gbk,
       {"1", "", "", "", "9"}},
      {"no amount: first pass stands",
       "付款方留言：x<br/>timestamp=&amp;"_gbk,
       {"", "1970-1-1 08:00:00", "x", "", ""}},
      {"amount cut empty",
       "收款金额：￥<br/>付款方留言：x<br/>"_gbk,
       {"", "1970-1-1 08:00:00", "x", "", ""}},
      {"markers are case-sensitive",
       "收款金额：￥2<br/>TIMESTAMP=1528771230&amp;"_gbk,
       {"2", "", "", "", ""}},
      {"half-width colon is another marker",
       "收款金额:￥2<br/>"_gbk,
       {"", "1970-1-1 08:00:00", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PaymentNotice notice = CutPaymentNotice(c.content);
    EXPECT_EQ(notice.amount, c.expected.amount);
    EXPECT_EQ(notice.paid_at, c.expected.paid_at);
    EXPECT_EQ(notice.remark, c.expected.remark);
    EXPECT_EQ(notice.summary, c.expected.summary);
    EXPECT_EQ(notice.match_code, c.expected.match_code);
  }
}

TEST_F(NoticeParserTest, NewPaymentRunsTheActionsInOrder) {
  RecordingActions actions;
  // The first delivery of a new payment runs all seven steps with both switches on.
  HandlePaymentMessage(Message(TimestampNotice("12.50", "1528771230")), actions);
  // Forwarding comes last: nothing the shop hears or keeps waits for it.
  EXPECT_EQ(actions.log, (Log{"find 1528771230", "record 12.50", "voice?", "announce 12.50",
                              "record?", "save", "forward 12.50"}));
  ASSERT_EQ(actions.rows.size(), 1u);
  EXPECT_EQ(actions.rows[0], CutPaymentNotice(TimestampNotice("12.50", "1528771230")));

  // On the way out: listed and saved, with nothing started for the voice.
  HandlePaymentMessage(Message(TimestampNotice("3", "1528771231")), actions, PaymentVoice::kSilent);
  // The first delivery left seven log entries, so the silent call's entries start at index 7. The
  // voice switch is never read.
  EXPECT_EQ(Log(actions.log.begin() + 7, actions.log.end()),
            (Log{"find 1528771231", "record silently 3", "record?", "save", "forward 3"}));
}

TEST_F(NoticeParserTest, MessagesThatAreNoNewPaymentChangeNothing) {
  struct Case {
    std::string name;
    WebMessage message;
    Log expected;
  };
  // A type that is not exactly "49" stops before any look-up. Content with a missing or empty
  // amount is still looked up but never recorded, so the look-up comes before the amount check.
  const Case cases[] = {
      {"other type", Message(TimestampNotice("1", "1528771230"), "1"), {}},
      {"type with blanks", Message(TimestampNotice("1", "1528771230"), "49 "), {}},
      {"no amount",
       Message("付款方留言：ab<br/>timestamp=1528771230&amp;"_gbk),
       {"find 1528771230"}},
      {"empty amount", Message("收款金额：￥<br/>"_gbk), {"find "}},
      {"empty content", Message(""), {"find "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingActions actions;
    HandlePaymentMessage(c.message, actions);
    EXPECT_EQ(actions.log, c.expected);
    EXPECT_TRUE(actions.rows.empty());
  }
}

TEST_F(NoticeParserTest, SecondDeliveryIsADuplicate) {
  RecordingActions actions;
  // The second identical delivery stops after its look-up.
  for (int i = 0; i < 2; ++i)
    HandlePaymentMessage(Message(TimestampNotice("3", "1528771230")), actions);
  EXPECT_EQ(actions.rows.size(), 1u);
  EXPECT_EQ(actions.log.back(), "find 1528771230");
  EXPECT_EQ(actions.log.size(), 8u);  // seven steps for the first delivery, one look-up after

  // Without an order number the empty match code itself is what is looked up.
  RecordingActions no_number;
  HandlePaymentMessage(Message(OrderNotice(true, false)), no_number);
  // The trailing "x" changes the content but not the empty match code, so this notice counts as
  // the same payment.
  HandlePaymentMessage(Message(OrderNotice(true, false) + "x"), no_number);
  ASSERT_EQ(no_number.rows.size(), 1u);
  EXPECT_EQ(no_number.rows[0].match_code, "");

  // A different timestamp is a different payment, even with the same amount.
  HandlePaymentMessage(Message(TimestampNotice("3", "1528771231")), actions);
  EXPECT_EQ(actions.rows.size(), 2u);
}

// Each switch is read only when its step comes up. The voice switch decides the announcement. The
// record switch is read after announcing and decides only the save. Forwarding runs in every case.
TEST_F(NoticeParserTest, SwitchesAreReadWhenTheirStepRuns) {
  struct Case {
    std::string name;
    bool voice_on, record_on, announce_turns_record_off;
    Log expected;
  };
  const Case cases[] = {
      {"voice off",
       false,
       true,
       false,
       {"find 5", "record 1", "voice?", "record?", "save", "forward 1"}},
      {"record off",
       true,
       false,
       false,
       {"find 5", "record 1", "voice?", "announce 1", "record?", "forward 1"}},
      {"both off", false, false, false, {"find 5", "record 1", "voice?", "record?", "forward 1"}},
      {"record switched off while speaking",
       true,
       true,
       true,
       {"find 5", "record 1", "voice?", "announce 1", "record?", "forward 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingActions actions;
    actions.voice_on = c.voice_on;
    actions.record_on = c.record_on;
    // Turning the record switch off during the announcement skips the save, because record? is
    // read after announce.
    if (c.announce_turns_record_off) actions.on_announce = [&] { actions.record_on = false; };
    HandlePaymentMessage(Message("收款金额：￥1<br/>timestamp=5&amp;"_gbk), actions);
    EXPECT_EQ(actions.log, c.expected);
    EXPECT_EQ(actions.rows.size(), 1u);
  }
}

// Two messages handled one after the other each run their full sequence, with no steps of one
// mixed into the other.
TEST_F(NoticeParserTest, PaymentsOfOneReplyInReplyOrder) {
  RecordingActions actions;
  HandlePaymentMessage(Message(TimestampNotice("1", "1528771230")), actions);
  HandlePaymentMessage(Message(OrderNotice(true, true)), actions);
  EXPECT_EQ(actions.log, (Log{"find 1528771230", "record 1", "voice?", "announce 1", "record?",
                              "save", "forward 1", "find 4200000123", "record 8.00", "voice?",
                              "announce 8.00", "record?", "save", "forward 8.00"}));
}

// Random bytes (invalid GBK, zeros, stray markers and cut-off markers) around one real notice.
TEST_F(NoticeParserTest, SurvivesNoise) {
  // A fixed seed keeps the noise the same on every run.
  std::mt19937 random(20260214);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string noise(10 * 1024 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(byte(random));
  const std::string amount_marker = "收款金额：￥"_gbk;
  // At each planted spot the amount marker is cut before its last byte, and "timestamp=" is never
  // followed by "&amp;". Neither may produce a payment.
  for (std::size_t at = 4096; at + 64 < noise.size(); at += 65537) {
    noise.replace(at, 5, amount_marker.substr(0, 5));  // cut off before its last byte
    noise.replace(at + 20, 10, "timestamp=");          // no &amp ever follows
    noise.replace(at + 40, 4, std::string("\0<br", 4));
  }
  const std::string tail = "收款金额：￥77.10<br/>交易单号：7<br/>"_gbk;
  // The one real notice is placed three bytes before the end of the noise.
  noise.replace(noise.size() - tail.size() - 3, tail.size(), tail);

  RecordingActions actions;
  HandlePaymentMessage(Message(noise), actions);
  // Only that final notice is recorded, with its order number as the match code.
  ASSERT_EQ(actions.rows.size(), 1u);
  EXPECT_EQ(actions.rows[0].amount, "77.10");
  EXPECT_EQ(actions.rows[0].match_code, "7");

  // The other helpers take whatever a notice holds.
  EXPECT_EQ(TimestampToDateText(noise), "");
  EXPECT_EQ(TimestampToDateText(noise.substr(0, 10)).size(), 18u);
  // Noise reads as a zero amount, ten million nines overflow, and a fraction far below a fen
  // rounds to zero.
  EXPECT_EQ(AmountToSpeech(noise), AmountToSpeech("0"));
  EXPECT_EQ(AmountToSpeech(std::string(10 * 1024 * 1024, '9')), "零点溢出"_gbk);
  EXPECT_EQ(AmountToSpeech("0." + std::string(10 * 1024 * 1024, '0') + "1"), "零点零"_gbk);
  // Pieces of 0 to 63 bytes are taken from the noise at steps of 977 bytes. The results are
  // ignored; the loop only has to finish without a crash.
  for (std::size_t length = 0; length < 64; ++length) {
    const std::string piece = noise.substr(length * 977, length);
    (void)CutPaymentNotice(piece);
    (void)AmountToSpeech(piece);
    (void)TimestampToDateText(piece);
  }
}

}  // namespace
}  // namespace lanling
