// The payment actions of the running program: the payment log on the main window, the voice
// through the speech client, and the two switches as the main window shows them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "payment/forwarding.h"
#include "payment/notice_parser.h"
#include "payment/payment_log.h"
#include "payment/speech.h"
#include "ui/window_model.h"

namespace lanling {

class PaymentPipeline final : public PaymentActions {
 public:
  // `forwarding` (may be null: nothing is forwarded) must outlive the pipeline.
  PaymentPipeline(WindowLayer& layer, PaymentLog& log, SpeechOutput& speech,
                  Forwarding* forwarding = nullptr)
      : layer_(layer), log_(log), speech_(speech), forwarding_(forwarding) {}

  [[nodiscard]] int FindPayment(std::string_view match_code) override;
  // Starts the announcement's requests first (when the voice switch is on), so that they run
  // while the row is added; the amount is heard no later for the row.
  void RecordPayment(const PaymentNotice& notice) override;
  // The amount first, then any gap the notice revealed.
  void RecordSilentPayment(const PaymentNotice& notice) override;
  [[nodiscard]] bool VoiceSwitchOn() override;
  void AnnouncePayment(std::string_view amount) override;
  [[nodiscard]] bool RecordSwitchOn() override;
  // A file that cannot be written is skipped without a word: the list keeps the payment and
  // the next one writes everything again.
  void SaveRecordFile() override;
  void ForwardPayment(const PaymentNotice& notice) override;
  // The speech client fetches its token on a thread of its own, so that neither the caller nor
  // the first payment waits for it. The gateway's heartbeat starts here too.
  void PrepareForPayments() override;
  void RestoreDay() override;

 private:
  WindowLayer& layer_;
  PaymentLog& log_;
  SpeechOutput& speech_;
  Forwarding* const forwarding_;
  // The announcement started for the payment being handled, and its amount.
  std::unique_ptr<PreparedSpeech> prepared_;
  std::string prepared_amount_;
  // The gap the payment being handled revealed, spoken after its amount.
  PaymentGap gap_;
  // Last, so that it is stopped and joined before the members it uses go.
  std::jthread prefetch_;
};

}  // namespace lanling
