/*
 * Turns a sync message into a payment notice and runs the payment actions on it. CutPaymentNotice
 * takes each value as the bytes between a GBK label and the next line-end or link marker.
 * HandlePaymentMessage then drops non-payments and notices already listed, and calls the actions
 * in a fixed order: list, announce, save, forward.
 */
#include "payment/notice_parser.h"

#include "payment/time_helpers.h"
#include "support/text/gbk.h"
#include "support/text/text.h"

namespace lanling {
namespace {

// The notice's labels as GBK bytes, compared byte for byte; built once, not per message.
struct NoticeMarkers {
  std::string amount = "收款金额：￥"_gbk;
  std::string remark = "付款方留言："_gbk;
  std::string summary = ">汇总："_gbk;
  std::string timestamp = "timestamp=";
  std::string line_end = "<br/";
  std::string link_end = "&amp";
  std::string bought_at = "买单时间："_gbk;
  std::string nickname = "顾客昵称："_gbk;
  std::string running_total = "截止该单，"_gbk;
  std::string running_total_end = "，可点击查看详情"_gbk;
  std::string order_number = "交易单号："_gbk;
};

const NoticeMarkers& Markers() {
  static const NoticeMarkers markers;
  return markers;
}

}  // namespace

PaymentNotice CutPaymentNotice(std::string_view content) {
  const NoticeMarkers& m = Markers();
  PaymentNotice notice;
  notice.amount = TextBetween(content, m.amount, m.line_end);
  notice.remark = TextBetween(content, m.remark, m.line_end);
  notice.summary = TextBetween(content, m.summary, m.line_end);
  notice.match_code = TextBetween(content, m.timestamp, m.link_end);
  notice.paid_at = TimestampToDateText(notice.match_code);

  // Notices without a timestamp link carry a purchase time and an order number instead.
  if (notice.match_code.empty() && !notice.amount.empty()) {
    // In this layout the customer nickname fills the remark, and the running-total sentence, cut
    // before its closing phrase, fills the summary.
    notice.paid_at = TextBetween(content, m.bought_at, m.line_end);
    notice.remark = TextBetween(content, m.nickname, m.line_end);
    notice.summary = TextBetween(content, m.running_total, m.running_total_end);
    notice.match_code = TextBetween(content, m.order_number, m.line_end);
  }
  return notice;
}

void HandlePaymentMessage(const WebMessage& message, PaymentActions& actions, PaymentVoice voice) {
  if (message.MsgType != "49") return;
  const PaymentNotice notice = CutPaymentNotice(message.Content);

  // The payment list is the only memory of earlier payments.
  const int listed_at = actions.FindPayment(notice.match_code);
  // A match code already in the list means this notice was handled before, so nothing runs a
  // second time; an empty amount means no payment at all.
  if (listed_at != -1 || notice.amount.empty()) return;

  if (voice == PaymentVoice::kSilent) {
    actions.RecordSilentPayment(notice);
  } else {
    actions.RecordPayment(notice);
    if (actions.VoiceSwitchOn()) actions.AnnouncePayment(notice.amount);
  }
  // The record switch is asked only after the payment is listed, and ForwardPayment runs whatever
  // either switch says.
  if (actions.RecordSwitchOn()) actions.SaveRecordFile();
  actions.ForwardPayment(notice);
}

}  // namespace lanling
