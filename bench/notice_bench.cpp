// Recognition of one payment notice of realistic size, with the payment actions doing nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "payment/notice_parser.h"
#include "payment/time_helpers.h"
#include "support/text/gbk.h"

namespace lanling {
namespace {

// Every hook only passes its argument to DoNotOptimize or returns a constant, so the timed work is
// the recognition itself and not any lookup, storage or speech.
class NoActions final : public PaymentActions {
 public:
  // Returns -1 for each match code; DoNotOptimize keeps the view's data observed, so building the
  // code before the call cannot be dropped as unused.
  int FindPayment(std::string_view match_code) override {
    benchmark::DoNotOptimize(match_code.data());
    return -1;
  }
  void RecordPayment(const PaymentNotice& notice) override {
    benchmark::DoNotOptimize(notice.amount.data());
  }
  // Both switches report on, so the handling runs with voice and record enabled and reaches the
  // announce and record hooks wherever it checks these switches.
  bool VoiceSwitchOn() override { return true; }
  void AnnouncePayment(std::string_view amount) override {
    benchmark::DoNotOptimize(amount.data());
  }
  bool RecordSwitchOn() override { return true; }
  void SaveRecordFile() override {}
};

// About 3 KB in the shape a sync reply delivers: escaped message markup around the notice text,
// with the values' own tags left as they arrive.
std::string RealisticNotice() {
  // The non-ASCII text goes through the _gbk literal, and ASCII markup is joined onto the
  // resulting string unchanged, so the whole content is one GBK byte string.
  std::string c =
      "&lt;?xml version=\"1.0\"?&gt;<br/>&lt;msg&gt;<br/>\t&lt;appmsg appid=\"\" "
      "sdkver=\"0\"&gt;<br/>\t\t&lt;title&gt;&lt;![CDATA["_gbk +
      "微信支付收款12.50元(朋友到店)"_gbk +
      "]]&gt;&lt;/title&gt;<br/>\t\t&lt;des&gt;&lt;![CDATA["_gbk;
  c +=
      "收款金额：￥12.50<br/>付款方留言：两杯奶茶，少冰<br/>汇总：今日第18笔收款，共计￥436.50<br/>"_gbk;
  c += "备注：收款成功，已存入零钱<br/>"_gbk;
  c += "]]&gt;&lt;/des&gt;<br/>\t\t&lt;action&gt;&lt;/action&gt;<br/>\t\t&lt;type&gt;5&lt;/type&gt;"
       "<br/>\t\t&lt;showtype&gt;1&lt;/showtype&gt;<br/>\t\t&lt;content&gt;&lt;/content&gt;<br/>"
       "\t\t&lt;url&gt;&lt;![CDATA[https://pay.example/receipt/detail?trans_id=4200000123"
       "201806120040&amp;template_id=ba2fc9a1&amp;scene=1&amp;timestamp=1528771230&amp;"
       "signature=3f7a9c0e5b1d2e4f6a8b0c1d2e3f4a5b&amp;devicetype=web]]&gt;&lt;/url&gt;<br/>";
  c += "\t\t&lt;lowurl&gt;&lt;/lowurl&gt;<br/>\t\t&lt;appattach&gt;<br/>\t\t\t&lt;totallen&gt;0"
       "&lt;/totallen&gt;<br/>\t\t\t&lt;attachid&gt;&lt;/attachid&gt;<br/>\t\t\t&lt;fileext&gt;"
       "&lt;/fileext&gt;<br/>\t\t&lt;/appattach&gt;<br/>\t\t&lt;extinfo&gt;&lt;/extinfo&gt;<br/>"
       "\t\t&lt;mmreader&gt;<br/>\t\t\t&lt;category type=\"0\" count=\"1\"&gt;<br/>\t\t\t\t"
       "&lt;name&gt;&lt;![CDATA["_gbk +
       "微信支付"_gbk +
       "]]&gt;&lt;/name&gt;<br/>\t\t\t\t&lt;topnew&gt;<br/>\t\t\t\t\t&lt;cover&gt;&lt;![CDATA[]]"
       "&gt;&lt;/cover&gt;<br/>\t\t\t\t\t&lt;width&gt;0&lt;/width&gt;<br/>\t\t\t\t\t&lt;height&gt;"
       "0&lt;/height&gt;<br/>\t\t\t\t\t&lt;digest&gt;&lt;![CDATA[]]&gt;&lt;/digest&gt;<br/>"
       "\t\t\t\t&lt;/topnew&gt;<br/>";
  // Three item blocks that differ only in the index written into their url add repeated markup and
  // bulk after the notice text.
  for (int item = 0; item < 3; ++item) {
    c += "\t\t\t\t&lt;item&gt;<br/>\t\t\t\t\t&lt;itemshowtype&gt;0&lt;/itemshowtype&gt;<br/>"
         "\t\t\t\t\t&lt;title&gt;&lt;![CDATA["_gbk +
         "收款到账通知"_gbk +
         "]]&gt;&lt;/title&gt;<br/>\t\t\t\t\t&lt;url&gt;&lt;![CDATA[https://pay.example/"
         "notice?item=" +
         std::to_string(item) +
         "]]&gt;&lt;/url&gt;<br/>\t\t\t\t\t&lt;shorturl&gt;&lt;![CDATA[]]&gt;&lt;/shorturl&gt;"
         "<br/>\t\t\t\t\t&lt;longurl&gt;&lt;![CDATA[]]&gt;&lt;/longurl&gt;<br/>\t\t\t\t\t"
         "&lt;pub_time&gt;1528771230&lt;/pub_time&gt;<br/>\t\t\t\t&lt;/item&gt;<br/>";
  }
  c += "\t\t\t&lt;/category&gt;<br/>\t\t\t&lt;publisher&gt;<br/>\t\t\t\t&lt;username&gt;"
       "&lt;![CDATA[gh_pay_notice]]&gt;&lt;/username&gt;<br/>\t\t\t\t&lt;nickname&gt;"
       "&lt;![CDATA["_gbk +
       "微信支付"_gbk +
       "]]&gt;&lt;/nickname&gt;<br/>\t\t\t&lt;/publisher&gt;<br/>\t\t\t&lt;template_header&gt;"
       "&lt;/template_header&gt;<br/>\t\t\t&lt;template_detail&gt;&lt;/template_detail&gt;<br/>"
       "\t\t\t&lt;forbid_forward&gt;0&lt;/forbid_forward&gt;<br/>\t\t&lt;/mmreader&gt;<br/>"
       "\t&lt;/appmsg&gt;<br/>\t&lt;fromusername&gt;&lt;![CDATA[gh_pay_notice]]&gt;"
       "&lt;/fromusername&gt;<br/>\t&lt;appinfo&gt;<br/>\t\t&lt;version&gt;0&lt;/version&gt;"
       "<br/>\t\t&lt;appname&gt;&lt;![CDATA["_gbk +
       "微信支付"_gbk + "]]&gt;&lt;/appname&gt;<br/>\t&lt;/appinfo&gt;<br/>&lt;/msg&gt;<br/>";
  // Returned by value and built once by each benchmark before its timed loop, so building the
  // string is never part of a timed iteration.
  return c;
}

// The same message object is handled on every iteration and is never changed, so each call sees
// identical input.
void BM_HandlePaymentNotice(benchmark::State& state) {
  WebMessage message;
  message.MsgType = "49";
  message.Content = RealisticNotice();
  NoActions actions;
  (void)Uses24HourClock();  // the locale is asked once per run, not per notice
  // The library sets the iteration count, so the reported time is per HandlePaymentMessage call on
  // this one message.
  for (auto _ : state) HandlePaymentMessage(message, actions);
  // Recording the input size lets the time per call be read against the length of the content it
  // scanned.
  state.counters["content_bytes"] = static_cast<double>(message.Content.size());
}
BENCHMARK(BM_HandlePaymentNotice);

// Times CutPaymentNotice alone on the same content, so its share can be set beside the whole
// handling timed above.
void BM_CutPaymentNotice(benchmark::State& state) {
  const std::string content = RealisticNotice();
  // DoNotOptimize on the result keeps the cut from being discarded as unused.
  for (auto _ : state) benchmark::DoNotOptimize(CutPaymentNotice(content));
}
BENCHMARK(BM_CutPaymentNotice);

}  // namespace
}  // namespace lanling
