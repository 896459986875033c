// The version check against the stand-in's version page, and the update window.
#include "app/version_check.h"

#include <gtest/gtest.h>

#include "support/text/gbk.h"
#include "tests/app/app_fixture.h"
#include "ui/dialog_windows.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;
namespace uw = update_window;
using testing::WaitUntil;

// Accepts the disclaimer in the settings, then starts the program and waits for it, so
// CheckVersion runs against a started app.
class VersionCheckTest : public testing::AppTest {
 protected:
  VersionCheckTest() {
    testing::AcceptDisclaimerInSettings();
    program_->Start(false);
    program_->WaitStarted();
  }
};

TEST_F(VersionCheckTest, NoticeLineAndButton) {
  struct Case {
    const char* latest;
    bool download;
    bool offline;
    const char* text;  // nullptr: unchanged
    Rgb color;
    bool button;
  };
  // The expected texts show the running version is 2.0.4 Beta. The same string gives the green
  // up-to-date line and no button. "2.0.4 beta" differs only in case yet counts as new. A version
  // without a download leaves the line untouched, and going offline shows the failure text.
  const Case cases[] = {
      {"2.0.4 Beta", true, false, "当前为最新版本！   （目前最新版本：  2.0.4 Beta ）", kGreen,
       false},
      {"2.0.5", true, false, "发现新版本！   目前版本：2.0.4 Beta      最新版本：2.0.5", kGrey,
       true},
      {"2.0.4 beta", true, false, "发现新版本！   目前版本：2.0.4 Beta      最新版本：2.0.4 beta",
       kGrey, true},
      {"2.0.5", false, false, nullptr, kGrey, false},
      {"2.0.5", true, true, "未获取到版本更新！", kGrey, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latest);
    standin_->SetLatestVersion(c.latest, c.download);
    standin_->SetOffline(c.offline);
    // Resetting the line and hiding the button before each case lets an unchanged line and a newly
    // shown button be told apart.
    ui().SetText(mw::kNoticeLine, "before");
    ui().Hide(mw::kUpdateButton);
    CheckVersion(app());
    EXPECT_EQ(ui().Text(mw::kNoticeLine), c.text ? Gbk(c.text) : "before");
    if (c.text != nullptr) {
      EXPECT_EQ(ui().TextColor(mw::kNoticeLine), c.color);
    }
    EXPECT_EQ(ui().IsVisible(mw::kUpdateButton), c.button);
  }
}

TEST(VersionPageTest, FragmentsOfThePage) {
  const std::string page =
      "<html><div>最新版本：<span>2.0.5</span></div></br>"
      "<div>下载地址：<span>http://example.test/a.zip</span></div></html>"_gbk;
  // The version and the address are each read from the span after their label; a page without the
  // labels gives an empty version.
  const VersionInfo info = ReadVersionPage(page);
  EXPECT_EQ(info.latest, "2.0.5");
  EXPECT_EQ(info.download_address, "http://example.test/a.zip");
  EXPECT_EQ(ReadVersionPage("<html>nothing</html>").latest, "");
}

TEST_F(VersionCheckTest, UpdateWindowDownloadAndCancel) {
  standin_->SetLatestVersion("2.0.5", true);
  CheckVersion(app());
  ASSERT_TRUE(ui().IsVisible(mw::kUpdateButton));
  const std::string address = app().state.version().download_address;
  ASSERT_FALSE(address.empty());

  // The click runs on its own thread while this thread waits for the update window and clicks
  // inside it. The thread is joined only after the window is answered.
  std::jthread opener([&] { (void)ui().Fire(mw::kUpdateButton, Event::kClick); });
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kUpdateWindow); }));
  EXPECT_FALSE(ui().IsVisible(mw::kUpdateButton));
  EXPECT_EQ(ui().Text(uw::kVersionText), "软件更新至：2.0.5 版本"_gbk);
  ASSERT_TRUE(ui().Fire(uw::kDownloadButton, Event::kClick));
  opener.join();
  // Download opens exactly the address read from the version page, brings the button back and
  // closes the window.
  EXPECT_EQ(platform().opened(), std::vector<std::string>{address});
  EXPECT_TRUE(ui().IsVisible(mw::kUpdateButton));
  EXPECT_FALSE(ui().IsOpen(kUpdateWindow));

  opener = std::jthread([&] { (void)ui().Fire(mw::kUpdateButton, Event::kClick); });
  ASSERT_TRUE(WaitUntil([&] { return ui().IsCreated(kUpdateWindow); }));
  ASSERT_TRUE(ui().Fire(uw::kCancelButton, Event::kClick));
  opener.join();
  // Cancel opens nothing, so only the earlier address is on record.
  EXPECT_EQ(platform().opened().size(), 1u);
  EXPECT_TRUE(ui().IsVisible(mw::kUpdateButton));
}

}  // namespace
}  // namespace lanling
