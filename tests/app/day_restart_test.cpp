// A drop in the middle of the day: the restarted monitor lists the morning again, knows its
// notices when the new session sends them again, and tells the payments that reached only the
// phone while it was away.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/text/gbk.h"
#include "support/text/text.h"
#include "tests/app/monitor_harness.h"

namespace lanling {
namespace {

namespace mw = main_window;
using testing::WaitUntil;

standin::PaymentNotice Notice(std::string amount, std::string stamp, std::string summary) {
  standin::PaymentNotice notice;
  notice.amount = std::move(amount);
  notice.timestamp = std::move(stamp);
  notice.summary = std::move(summary);
  return notice;
}

int Times(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

TEST(DayRestartTest, AfterADropTheDayGoesOnAndTheGapIsTold) {
  testing::MonitorHarness monitor;
  ASSERT_TRUE(monitor.started());
  monitor.StartLogin();
  ASSERT_TRUE(monitor.CompleteLogin());
  const standin::PaymentNotice morning =
      Notice("12.50", "1528771230", "今日第1笔收款，共计￥12.50");
  monitor.standin().DeliverPayment(morning);
  const std::filesystem::path record = monitor.dir() / "微信收款记录.txt";
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(record); }));
  ASSERT_TRUE(testing::WaitForMessagesHandled(monitor.standin()));

  monitor.standin().DropSession();
  ASSERT_TRUE(WaitUntil([&] { return monitor.ui().IsOpen(kRestartNoticeWindow); }));
  monitor.Restart();
  EXPECT_EQ(monitor.ui().RowCount(mw::kPaymentList), 1);
  EXPECT_EQ(monitor.ui().Text(mw::kPaymentCount), "共计收款订单：1 笔 "_gbk);

  // Two payments reach only the phone meanwhile. After the scan the new session sends the
  // morning's notice again, then the fourth payment of the day.
  monitor.StartLogin();
  ASSERT_TRUE(monitor.CompleteLogin());
  monitor.standin().Deliver(
      {standin::PaymentMessage(morning),
       standin::PaymentMessage(Notice("30.00", "1528771290", "今日第4笔收款，共计￥67.50"))});
  const std::string told = "可能漏收 2 笔（￥25.00），请在手机上核对";
  const std::string spoken_told = "可能漏收2笔，共二十五元，请在手机上核对";
  ASSERT_TRUE(WaitUntil([&] { return Times(monitor.standin().SpokenTexts(), spoken_told) > 0; }));
  ASSERT_TRUE(testing::WaitForMessagesHandled(monitor.standin()));

  EXPECT_EQ(monitor.ui().RowCount(mw::kPaymentList), 2);
  EXPECT_EQ(monitor.ui().Cell(mw::kPaymentList, 1, mw::kOrderColumn), "#2");
  EXPECT_EQ(monitor.ui().Text(mw::kStatusLine), Gbk(told));
  EXPECT_TRUE(monitor.ui().IsVisible(mw::kStatusLine));
  const auto spoken = monitor.standin().SpokenTexts();
  EXPECT_EQ(Times(spoken, "微信收款到账、一十二点五元、、、欢迎再次光临！"), 1);
  EXPECT_EQ(Times(spoken, "微信收款到账、三十元、、、欢迎再次光临！"), 1);
  EXPECT_EQ(Times(spoken, spoken_told), 1);
  const std::string line = "  √ 收款成功  ￥：";
  EXPECT_EQ(GbkToUtf8(testing::ReadFileBytes(record)),
            "#1  2018-6-12 10:40:30  " + line + "12.50  \r\n※  " + told + "  \r\n" +
                "#2  2018-6-12 10:41:30  " + line + "30.00  \r\n");
}

}  // namespace
}  // namespace lanling
