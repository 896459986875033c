#include "payment/payment_pipeline.h"

#include "ui/main_window.h"

namespace lanling {

int PaymentPipeline::FindPayment(std::string_view match_code) {
  return log_.FindPayment(match_code);
}

void PaymentPipeline::RecordPayment(const PaymentNotice& notice) { log_.RecordPayment(notice); }

bool PaymentPipeline::VoiceSwitchOn() { return main_window::VoiceSwitchOn(layer_); }

void PaymentPipeline::AnnouncePayment(std::string_view amount) {
  lanling::AnnouncePayment(speech_, amount);
}

bool PaymentPipeline::RecordSwitchOn() { return main_window::RecordSwitchOn(layer_); }

void PaymentPipeline::SaveRecordFile() { static_cast<void>(log_.SaveRecordFile()); }

}  // namespace lanling
