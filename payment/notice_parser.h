// Recognises payment notices among the messages of the sync loop and runs the payment actions for
// each new payment, in a fixed order.
#pragma once

#include <string>
#include <string_view>

#include "payment/web_message.h"

namespace lanling {

// One recognised payment; every value stays exactly as cut from the notice.
struct PaymentNotice {
  std::string amount;
  std::string paid_at;
  std::string remark;
  std::string summary;
  std::string match_code;

  friend bool operator==(const PaymentNotice&, const PaymentNotice&) = default;
};

// What a payment sets off: the list and labels, the voice, the record file, and the two switches
// of the main window. The switches are asked at the moment each step runs.
class PaymentActions {
 public:
  virtual ~PaymentActions() = default;
  // Index of a listed payment with exactly this match code, or -1.
  [[nodiscard]] virtual int FindPayment(std::string_view match_code) = 0;
  virtual void RecordPayment(const PaymentNotice& notice) = 0;
  // Lists a payment that will not be announced: nothing is started for its voice.
  virtual void RecordSilentPayment(const PaymentNotice& notice) { RecordPayment(notice); }
  [[nodiscard]] virtual bool VoiceSwitchOn() = 0;
  virtual void AnnouncePayment(std::string_view amount) = 0;
  [[nodiscard]] virtual bool RecordSwitchOn() = 0;
  virtual void SaveRecordFile() = 0;
  // Hands the payment on to the shop's own servers; last, so that nothing before waits for it.
  virtual void ForwardPayment(const PaymentNotice& /*notice*/) {}
  // Called once the session is online, before any payment can arrive: a chance to get the slow
  // parts of the first payment (the speech token) out of its way.
  virtual void PrepareForPayments() {}
  // Called at start, once this program holds its data folder: the day's earlier payments are
  // listed again, so that the count goes on and their notices are known.
  virtual void RestoreDay() {}
};

// Cuts the values out of a notice's Content, choosing between the timestamp layout and the
// order-number layout. Missing markers leave values empty; an empty amount means no payment.
[[nodiscard]] PaymentNotice CutPaymentNotice(std::string_view content);

// Whether a payment is announced: as the voice switch says, or not at all (the program is on
// its way out, and only the list and the record file still count).
enum class PaymentVoice { kAsSwitched, kSilent };

// Handles one message of a sync reply: anything but a new payment notice changes nothing.
void HandlePaymentMessage(const WebMessage& message, PaymentActions& actions,
                          PaymentVoice voice = PaymentVoice::kAsSwitched);

}  // namespace lanling
