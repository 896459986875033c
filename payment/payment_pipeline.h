// The payment actions of the running program: the payment log on the main window, the voice
// through the speech client, and the two switches as the main window shows them.
#pragma once

#include <string_view>

#include "payment/notice_parser.h"
#include "payment/payment_log.h"
#include "payment/speech.h"
#include "ui/window_model.h"

namespace lanling {

class PaymentPipeline final : public PaymentActions {
 public:
  PaymentPipeline(WindowLayer& layer, PaymentLog& log, SpeechOutput& speech)
      : layer_(layer), log_(log), speech_(speech) {}

  [[nodiscard]] int FindPayment(std::string_view match_code) override;
  void RecordPayment(const PaymentNotice& notice) override;
  [[nodiscard]] bool VoiceSwitchOn() override;
  void AnnouncePayment(std::string_view amount) override;
  [[nodiscard]] bool RecordSwitchOn() override;
  // A file that cannot be written is skipped without a word: the list keeps the payment and
  // the next one writes everything again.
  void SaveRecordFile() override;

 private:
  WindowLayer& layer_;
  PaymentLog& log_;
  SpeechOutput& speech_;
};

}  // namespace lanling
