// A sync message through notice recognition and the payment actions. The first byte chooses the
// message type and what the fake actions answer; the rest is the message Content.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "payment/notice_parser.h"

namespace {

using lanling::fuzz::Require;

// Stands in for the payment actions: it logs each call as a short string in call order and answers
// from the three flags given. FindPayment returns 0 when listed and -1 otherwise, and
// RecordPayment keeps the notice it was given.
class CallLog final : public lanling::PaymentActions {
 public:
  CallLog(bool listed, bool voice, bool record) : listed_(listed), voice_(voice), record_(record) {}

  int FindPayment(std::string_view match_code) override {
    calls.push_back("find " + std::string(match_code));
    return listed_ ? 0 : -1;
  }
  void RecordPayment(const lanling::PaymentNotice& notice) override {
    calls.push_back("row");
    recorded = notice;
  }
  bool VoiceSwitchOn() override {
    calls.push_back("voice?");
    return voice_;
  }
  void AnnouncePayment(std::string_view amount) override {
    calls.push_back("say " + std::string(amount));
  }
  bool RecordSwitchOn() override {
    calls.push_back("record?");
    return record_;
  }
  void SaveRecordFile() override { calls.push_back("save"); }

  std::vector<std::string> calls;
  lanling::PaymentNotice recorded;

 private:
  bool listed_;
  bool voice_;
  bool record_;
};

bool IsPartOf(std::string_view value, std::string_view content) {
  return value.empty() || content.find(value) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Bit 0 means listed, bit 1 voice, bit 2 record, and bit 3 makes the type "1" instead of "49":
  // flags 0x0B give type "1" with listed and voice on.
  const std::uint8_t flags = data[0];
  lanling::WebMessage message;
  message.MsgType = (flags & 8) != 0 ? "1" : "49";
  message.Content.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  message.FromOther = 1;

  const lanling::PaymentNotice notice = lanling::CutPaymentNotice(message.Content);
  Require(notice == lanling::CutPaymentNotice(message.Content), "cutting is repeatable");
  for (const std::string* value :
       {&notice.amount, &notice.remark, &notice.summary, &notice.match_code}) {
    // IsPartOf counts an empty value as part of the content; any other cut value must be a
    // substring of Content.
    Require(IsPartOf(*value, message.Content), "every cut value comes from the notice");
  }

  const bool listed = (flags & 1) != 0;
  const bool voice = (flags & 2) != 0;
  const bool record = (flags & 4) != 0;
  CallLog log(listed, voice, record);
  lanling::HandlePaymentMessage(message, log);

  // The whole order of the payment actions, written out independently of the handler.
  std::vector<std::string> expected;
  // Only type "49" is handled. The match code is always looked up. When the payment is not listed
  // and an amount was cut, the row is recorded and both switches are asked. Flags 0x06 with amount
  // "5.00" expect find, row, voice?, say 5.00, record?, save.
  if (message.MsgType == "49") {
    expected.push_back("find " + notice.match_code);
    if (!listed && !notice.amount.empty()) {
      expected.push_back("row");
      expected.push_back("voice?");
      if (voice) expected.push_back("say " + notice.amount);
      expected.push_back("record?");
      if (record) expected.push_back("save");
    }
  }
  Require(log.calls == expected, "payment actions run once each, in their fixed order");
  // Any call beyond the find means RecordPayment ran, so the stored notice must equal the one cut
  // here.
  if (!expected.empty() && expected.size() > 1) {
    Require(log.recorded == notice, "the recorded payment is the notice as cut");
  }
  return 0;
}
