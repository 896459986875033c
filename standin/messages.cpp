#include <chrono>
#include <string>

#include "standin/media.h"
#include "standin/standin.h"

namespace lanling::standin {
namespace {

// Current Unix time in whole seconds, as decimal text.
std::string NowSeconds() {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

// Escaped markup around the values, as the payment service's notices carry it.
std::string Envelope(const std::string& title, const std::string& des, const std::string& url) {
  // Values are inserted unescaped, each inside a CDATA section.
  return "&lt;?xml version=\"1.0\"?&gt;<br/>&lt;msg&gt;<br/>\t&lt;appmsg appid=\"\" "
         "sdkver=\"0\"&gt;<br/>\t\t&lt;title&gt;&lt;![CDATA[" +
         title + "]]&gt;&lt;/title&gt;<br/>\t\t&lt;des&gt;&lt;![CDATA[" + des +
         "]]&gt;&lt;/des&gt;<br/>\t\t&lt;type&gt;5&lt;/type&gt;<br/>\t\t&lt;url&gt;&lt;![CDATA[" +
         url + "]]&gt;&lt;/url&gt;<br/>\t&lt;/appmsg&gt;<br/>&lt;/msg&gt;<br/>";
}

}  // namespace

std::string PaymentContent(const PaymentNotice& notice) {
  // Timestamp layout: the amount line always, remark and summary lines only when given, then a
  // fixed closing line.
  if (notice.layout == Layout::kTimestamp) {
    std::string des = "收款金额：￥" + notice.amount + "<br/>";
    if (!notice.remark.empty()) des += "付款方留言：" + notice.remark + "<br/>";
    if (!notice.summary.empty()) des += "汇总：" + notice.summary + "<br/>";
    des += "备注：收款成功，已存入零钱。点击可查看详情";
    // An empty timestamp takes the current time. The same stamp fills trans_id after "10000" and
    // the timestamp parameter, e.g. 1234567890 gives trans_id=100001234567890.
    const std::string stamp = notice.timestamp.empty() ? NowSeconds() : notice.timestamp;
    // &amp; separates parameters because the address sits inside escaped markup.
    const std::string url = "https://127.0.0.1/pay/notice?trans_id=10000" + stamp +
                            "&amp;timestamp=" + stamp + "&amp;sign=5f3a";
    return Envelope("微信支付收款" + notice.amount + "元", des, url);
  }
  // Order layout: the amount, purchase time, nickname and order number always appear, and the
  // summary sentence only when given; the order number also goes into the address.
  std::string des = "收款金额：￥" + notice.amount + "<br/>";
  des += "买单时间：" + notice.purchase_time + "<br/>";
  des += "顾客昵称：" + notice.nick_name + "<br/>";
  des += "交易单号：" + notice.order_number + "<br/>";
  if (!notice.summary.empty()) des += "截止该单，" + notice.summary + "，可点击查看详情";
  const std::string url = "https://127.0.0.1/pay/order?no=" + notice.order_number + "&amp;from=msg";
  return Envelope("收款到账通知", des, url);
}

Message PaymentMessage(const PaymentNotice& notice) {
  Message message;
  message.msg_type = 49;
  // Payment notices come from kPaymentAccountUserName with type 49.
  message.from_user_name = kPaymentAccountUserName;
  message.content = PaymentContent(notice);
  return message;
}

Message TextMessage(std::string text) {
  Message message;
  message.msg_type = 1;
  message.content = std::move(text);
  return message;
}

Message ImageMessage(std::string jpeg) {
  Message message;
  message.msg_type = 3;
  // The content states the JPEG's size in bytes; the bytes themselves travel in image.
  message.content = "&lt;?xml version=\"1.0\"?&gt;<br/>&lt;msg&gt;<br/>\t&lt;img length=\"" +
                    std::to_string(jpeg.size()) +
                    "\" hdlength=\"0\" cdnthumbwidth=\"32\" cdnthumbheight=\"32\" "
                    "/&gt;<br/>&lt;/msg&gt;<br/>";
  message.image = std::move(jpeg);
  return message;
}

Message FriendRequestMessage(std::string user_name, std::string nick_name, std::string ticket) {
  Message message;
  message.msg_type = 37;
  message.content = "&lt;msg fromusername=\"" + user_name + "\" fromnickname=\"" + nick_name +
                    "\" content=\"你好\" /&gt;";
  // Friend requests come from "fmessage", and the recommend fields repeat the user name and
  // nickname beside the ticket.
  message.from_user_name = "fmessage";
  message.recommend_user_name = std::move(user_name);
  message.recommend_nick_name = std::move(nick_name);
  message.recommend_ticket = std::move(ticket);
  return message;
}

}  // namespace lanling::standin
