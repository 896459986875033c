// The forwarding settings as sz.ini gives them, and an outbox that cannot be opened.
#include "payment/forwarding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include "support/runtime/worker_slot.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "tests/testing/temp_dir.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

// Fixture: every test runs with a fresh temporary directory as the program directory, so
// SettingsFilePath() and every WriteSetting call land there and never in a real installation.
class ForwardingTest : public ::testing::Test {
 protected:
  void SetUp() override { OverrideProgramDirectory(dir_.path()); }
  // An empty path is passed back so the override does not outlive the test and reach later tests
  // in the same process.
  void TearDown() override { OverrideProgramDirectory({}); }

  testing::TempDir dir_;
};

TEST_F(ForwardingTest, AReceiverIsOnWithItsSwitchAndAnAddress) {
  struct Case {
    const char* name;
    const char* on;  // nullptr: the key is absent
    const char* address;
    bool expected;
  };
  // Both receivers get the same switch and address in each case, so monitor_on and webhook_on must
  // agree. Only the exact text "1" together with a non-empty address turns a receiver on; "yes"
  // and "0" do not.
  const Case cases[] = {
      {"absent", nullptr, nullptr, false},
      {"on with an address", "1", "http://pay.example.com", true},
      {"on without an address", "1", "", false},
      {"off with an address", "0", "http://pay.example.com", false},
      {"anything but 1", "yes", "http://pay.example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the settings file first stops one case's values from leaking into the next; the
    // "absent" case depends on it.
    std::filesystem::remove(SettingsFilePath());
    if (c.on != nullptr) {
      ASSERT_TRUE(WriteSetting(ForwardSetting::kMonitorOn, c.on));
      ASSERT_TRUE(WriteSetting(ForwardSetting::kMonitorAddress, c.address));
      ASSERT_TRUE(WriteSetting(ForwardSetting::kMonitorKey, "密钥"_gbk));
      ASSERT_TRUE(WriteSetting(ForwardSetting::kWebhookOn, c.on));
      ASSERT_TRUE(WriteSetting(ForwardSetting::kWebhookAddress, c.address));
      ASSERT_TRUE(WriteSetting(ForwardSetting::kWebhookSecret, "s"));
    }
    // The user section keeps its own keys apart from the forwarding section.
    (void)WriteSetting(Setting::kHead, "1");
    const ForwardSettings settings = LoadForwardSettings();
    EXPECT_EQ(settings.monitor_on, c.expected);
    EXPECT_EQ(settings.webhook_on, c.expected);
    // any() is checked against the same expectation because in every case both receivers are on or
    // both are off.
    EXPECT_EQ(settings.any(), c.expected);
    // The key and the secret are loaded whatever the switch says, including the "off" and
    // "anything but 1" cases.
    if (c.on != nullptr) {
      EXPECT_EQ(settings.monitor.key, "密钥"_gbk);
      EXPECT_EQ(settings.webhook_secret, "s");
    }
  }
}

TEST_F(ForwardingTest, TheGatewaysOrderLifetimeIsReadInWholeMinutes) {
  // Only a whole positive number is taken. Absent, zero, negative, empty or with trailing text
  // such as "10分", the lifetime falls back to 5 minutes.
  const std::pair<const char*, int> cases[] = {{nullptr, 5}, {"30", 30},  {"0", 5},
                                               {"-3", 5},    {"10分", 5}, {"", 5}};
  for (const auto& [written, minutes] : cases) {
    SCOPED_TRACE(written == nullptr ? "absent" : written);
    std::filesystem::remove(SettingsFilePath());
    if (written != nullptr) {
      ASSERT_TRUE(WriteSetting(ForwardSetting::kMonitorOrderMinutes, Gbk(written)));
    }
    EXPECT_EQ(LoadForwardSettings().monitor_order_lifetime, std::chrono::minutes(minutes));
  }
}

TEST_F(ForwardingTest, AnOutboxThatCannotBeOpenedIsToldAndQueuesNothing) {
  // The main window is opened so Forwarding has a visible line to report its state in.
  WindowLayer ui(ProgramWindows());
  ASSERT_TRUE(ui.Open(kMainWindow, OpenMode::kModeless));
  WorkerSlots workers;
  Forwarding forwarding(ui, workers);
  ForwardSettings settings;
  settings.monitor_on = true;
  settings.monitor.address = "http://127.0.0.1:1";
  // The outbox lies under a directory that does not exist, so Begin fails even though the monitor
  // receiver is on.
  EXPECT_FALSE(forwarding.Begin(settings, dir_.path() / "missing" / ".lanling.outbox"));
  PaymentNotice notice;
  notice.amount = "1.00";
  // After a failed Begin, Enqueue refuses the notice.
  EXPECT_FALSE(forwarding.Enqueue(notice));
  // The failure is shown on the main window's forward line, and that line holds the same text as
  // Line().
  EXPECT_TRUE(ui.IsVisible(main_window::kForwardLine));
  EXPECT_EQ(ui.Text(main_window::kForwardLine), forwarding.Line());
  EXPECT_TRUE(forwarding.Line().starts_with("转发停止："_gbk));
  // No monitor worker is left running after the failure.
  EXPECT_FALSE(workers.Running(WorkerKind::kForwardMonitor));
}

}  // namespace
}  // namespace lanling
