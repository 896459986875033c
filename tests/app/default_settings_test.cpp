/*
 * Tests the default-settings handler on a layer with the main window open. A click on the settings
 * button writes default values over the existing ones and retires the button, and the settings
 * file lists its keys in a fixed order. Each test points the program folder at its own temporary
 * directory.
 */
#include "app/default_settings.h"

#include <gtest/gtest.h>

#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "tests/testing/temp_dir.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

class DefaultSettingsTest : public ::testing::Test {
 protected:
  DefaultSettingsTest() {
    // Redirected before the window opens or any setting is touched, so sz.ini is written in the
    // temporary folder.
    OverrideProgramDirectory(dir_.path());
    layer_.Open(kMainWindow, OpenMode::kModeless);
    RegisterDefaultSettingsHandler(layer_);
  }
  ~DefaultSettingsTest() override { OverrideProgramDirectory({}); }

  testing::TempDir dir_;
  WindowLayer layer_{ProgramWindows()};
};

TEST_F(DefaultSettingsTest, ClickWritesTheDefaultsAndRetiresTheButton) {
  // Non-default values go in first, so the checks below prove that the click overwrites them.
  WriteSetting(Setting::kShopName, "A");
  WriteSetting(Setting::kWelcomeVoice, "1");
  // These tops are taken before the click because the lower buttons are expected to move up into
  // them.
  const int settings_top = layer_.Position(main_window::kSettingsButton).top;
  const int feedback_top = layer_.Position(main_window::kFeedbackButton).top;

  ASSERT_TRUE(layer_.Fire(main_window::kSettingsButton, Event::kClick));

  // The fallback "x" tells an absent key from one written empty, as with the shop name.
  EXPECT_EQ(ReadSetting(Setting::kDisclaimer, "x"), "0");
  EXPECT_EQ(ReadSetting(Setting::kHead, "x"), "微信收款到账、"_gbk);
  EXPECT_EQ(ReadSetting(Setting::kTail, "x"), "元、、、欢迎再次光临、"_gbk);
  EXPECT_EQ(ReadSetting(Setting::kShopName, "x"), "");
  EXPECT_EQ(ReadSetting(Setting::kRestart, "x"), "0");
  EXPECT_EQ(ReadSetting(Setting::kWelcomeVoice, "x"), "0");
  EXPECT_EQ(ReadSetting(Setting::kNetworkRestart, "x"), "1");

  EXPECT_FALSE(layer_.IsVisible(main_window::kSettingsButton));
  EXPECT_FALSE(layer_.IsEnabled(main_window::kSettingsButton));
  // The two buttons below close the gap: each takes the place of the one above it.
  EXPECT_EQ(layer_.Position(main_window::kFeedbackButton).top, settings_top);
  EXPECT_EQ(layer_.Position(main_window::kReloginButton).top, feedback_top);

  // Retired for the rest of the run: a hidden button takes no more clicks.
  EXPECT_FALSE(layer_.Fire(main_window::kSettingsButton, Event::kClick));
}

TEST_F(DefaultSettingsTest, SettingsFileIsWrittenInTheFixedKeyOrder) {
  WriteDefaultSettings(layer_);
  const std::string file = testing::ReadFileBytes(dir_ / "sz.ini");
  std::size_t at = 0;
  for (const Setting key :
       {Setting::kDisclaimer, Setting::kHead, Setting::kTail, Setting::kShopName, Setting::kRestart,
        Setting::kWelcomeVoice, Setting::kNetworkRestart}) {
    // Searching from the previous match enforces the order: a key written before its predecessor
    // is not found after it, and the test fails.
    const std::size_t found = file.find(SettingName(key) + "=", at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
}

}  // namespace
}  // namespace lanling
