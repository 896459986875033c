/*
 * Carries each payment to the log, the voice and the forwarding. RecordPayment starts synthesis,
 * lets the log add the row and keeps the gap it reports; AnnouncePayment then plays that audio and
 * speaks the gap, so the two calls pair up per payment.
 */
#include "payment/payment_pipeline.h"

#include <utility>

#include "ui/main_window.h"

namespace lanling {

int PaymentPipeline::FindPayment(std::string_view match_code) {
  return log_.FindPayment(match_code);
}

void PaymentPipeline::RecordPayment(const PaymentNotice& notice) {
  // Drops any preparation no announcement used, so another payment's audio is never played for
  // this one.
  prepared_.reset();
  if (main_window::VoiceSwitchOn(layer_)) {
    prepared_ = speech_.Prepare(PaymentSentence(notice.amount), kSpeaker);
    prepared_amount_ = notice.amount;
  }
  gap_ = log_.RecordPayment(notice);
}

void PaymentPipeline::RecordSilentPayment(const PaymentNotice& notice) {
  prepared_.reset();
  // No gap is kept, so a later announcement speaks none.
  gap_ = {};
  (void)log_.RecordPayment(notice);
}

bool PaymentPipeline::VoiceSwitchOn() { return main_window::VoiceSwitchOn(layer_); }

void PaymentPipeline::AnnouncePayment(std::string_view amount) {
  const std::unique_ptr<PreparedSpeech> prepared = std::move(prepared_);
  // A different amount is spoken afresh.
  if (prepared && prepared_amount_ == amount) {
    prepared->Play();
  } else {
    lanling::AnnouncePayment(speech_, amount);
  }
  const PaymentGap gap = std::exchange(gap_, {});
  if (gap.any()) speech_.SpeakText(GapSpeech(gap), kSpeaker);
}

bool PaymentPipeline::RecordSwitchOn() { return main_window::RecordSwitchOn(layer_); }

void PaymentPipeline::SaveRecordFile() { static_cast<void>(log_.SaveRecordFile()); }

void PaymentPipeline::ForwardPayment(const PaymentNotice& notice) {
  if (forwarding_ != nullptr) (void)forwarding_->Enqueue(notice);
}

void PaymentPipeline::RestoreDay() { log_.RestoreDay(); }

void PaymentPipeline::PrepareForPayments() {
  // Assigning over a running prefetch first stops and joins it.
  prefetch_ = std::jthread([this](std::stop_token stop) { speech_.Prefetch(std::move(stop)); });
  if (forwarding_ != nullptr) forwarding_->SignedIn();
}

}  // namespace lanling
