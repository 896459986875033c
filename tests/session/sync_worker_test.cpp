// The sync worker end to end: rounds against the stand-in, the drop and its window changes,
// stops and failing services.
#include "session/sync_worker.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "session/drop_handling.h"
#include "support/formats/image_convert.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "tests/session/sync_test_support.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;
using namespace std::chrono_literals;
using standin::Endpoint;
using standin::FaultKind;
using testing::MakeFault;
using testing::WaitUntil;

standin::Message Payment(const std::string& amount, const std::string& timestamp) {
  standin::PaymentNotice notice;
  notice.amount = amount;
  notice.timestamp = timestamp;
  return standin::PaymentMessage(notice);
}

class SyncWorkerTest : public testing::SyncTestBase {
 protected:
  // Every caption the title takes, read back on the changing thread.
  void RecordTitles() {
    ui_.AddListener([this](const ChangeNotice& notice) {
      if (notice.control != mw::kTitle.control || notice.property != Property::kText) return;
      std::lock_guard lock(titles_mutex_);
      titles_.push_back(ui_.Text(mw::kTitle));
    });
  }
  std::vector<std::string> Titles() {
    std::lock_guard lock(titles_mutex_);
    return titles_;
  }

  // The online state that the session init leaves behind.
  void ShowOnline() {
    SessionOnline = 1;
    NotSignedIn = 0;
    ui_.SetText(mw::kTitle, mw::TitleText(mw::TitleState::kOnline));
    ui_.SetInterval(mw::kOnlineTimer, mw::kOnlineTickMs);
    ui_.SetText(mw::kOnlineTime, "00:01:02");
    ui_.Show(mw::kReloginButton);
    ui_.Hide(mw::kStatusLine);
    ui_.Hide(mw::kCountdown);
  }

  std::mutex titles_mutex_;
  std::vector<std::string> titles_;
  testing::PauseRecorder pauses_;
};

TEST_F(SyncWorkerTest, EveryMessageReachesThePaymentHandlingInReplyOrder) {
  StartSyncWorker();
  standin_->Deliver({Payment("12.50", "1528771230"), standin::TextMessage("在吗"),
                     Payment("8.00", "1528771290")});
  ASSERT_TRUE(payments_.WaitForRecorded(2, 20s));
  EXPECT_EQ(payments_.Log(),
            (std::vector<std::string>{"find", "record 12.50", "find", "record 8.00"}));

  // Quiet rounds after the news: checks go on with the new key, and no sync follows them.
  const std::string key = standin_->SyncKeyText();
  ASSERT_TRUE(WaitUntil([&] { return session_->Get(&SessionFields::sync_key) == key; }));
  std::string key_param;
  for (const char c : key) key_param += c == '|' ? std::string("%7C") : std::string(1, c);
  ASSERT_TRUE(standin_
                  ->WaitForRequest(
                      [&](const standin::RecordedRequest& request) {
                        return request.path == kSyncCheckPath &&
                               request.Param("synckey") == key_param;
                      },
                      20s)
                  .has_value());
  const std::size_t checks = RequestsTo(kSyncCheckPath).size();
  ASSERT_TRUE(WaitUntil([&] { return RequestsTo(kSyncCheckPath).size() >= checks + 2; }));
  EXPECT_EQ(RequestsTo(kSyncPath).size(), 1u);

  // A payment seen again (same notice) is handed over but not recorded twice.
  standin_->Deliver({Payment("12.50", "1528771230"), Payment("3.00", "1528771300")});
  ASSERT_TRUE(payments_.WaitForRecorded(3, 20s));
  EXPECT_EQ(payments_.Log(),
            (std::vector<std::string>{"find", "record 12.50", "find", "record 8.00", "find", "find",
                                      "record 3.00"}));
  EXPECT_TRUE(workers_.Running(WorkerKind::kSync));
}

TEST_F(SyncWorkerTest, DropMarksTheWindowAndWaitsForTheRestartNotice) {
  RecordTitles();
  ShowOnline();
  StartSyncWorker();
  ASSERT_TRUE(standin_->WaitForRequest(standin::PathIs(kSyncCheckPath), 20s).has_value());
  standin_->DropSession();
  ASSERT_TRUE(WaitUntil([&] { return ui_.IsOpen(kRestartNoticeWindow); }));

  const std::vector<std::string> titles = Titles();
  ASSERT_GE(titles.size(), 3u);
  EXPECT_EQ(titles[titles.size() - 2], mw::TitleText(mw::TitleState::kRestarting));
  EXPECT_EQ(titles.back(), mw::TitleText(mw::TitleState::kDropped));
  EXPECT_EQ(ui_.Text(mw::kTitle), mw::TitleText(mw::TitleState::kDropped));
  EXPECT_EQ(ui_.Picture(mw::kQrBadge), DropBadgeImage());
  EXPECT_EQ(ui_.Interval(mw::kOnlineTimer), 0);
  EXPECT_EQ(ui_.Text(mw::kOnlineTime), "");
  EXPECT_FALSE(ui_.IsVisible(mw::kReloginButton));
  EXPECT_TRUE(ui_.IsVisible(mw::kStatusLine));
  EXPECT_TRUE(ui_.IsVisible(mw::kCountdown));
  EXPECT_EQ(ui_.TextColor(mw::kStatusLine), kRed);
  EXPECT_EQ(ui_.Text(mw::kStatusLine), "正在尝试重启系统"_gbk);
  EXPECT_EQ(ReadSetting(Setting::kWindowMessage, "none"), Gbk(settings_text::kDropMessage));
  EXPECT_EQ(RestartAfterNotice.load(), 1);
  EXPECT_EQ(NotSignedIn.load(), 1);
  EXPECT_EQ(SessionOnline.load(), 0);

  // The worker sits in the notice until it closes, then ends without another check.
  EXPECT_TRUE(workers_.Running(WorkerKind::kSync));
  const std::size_t checks = RequestsTo(kSyncCheckPath).size();
  ui_.Close(kRestartNoticeWindow);
  ASSERT_TRUE(WaitUntil([&] { return !workers_.Running(WorkerKind::kSync); }));
  EXPECT_EQ(RequestsTo(kSyncCheckPath).size(), checks);
}

TEST_F(SyncWorkerTest, DropDuringRequestedRestartOnlyChangesTheTitle) {
  ShowOnline();
  RestartInProgress = 1;
  StartSyncWorker();
  standin_->DropSession();
  ASSERT_TRUE(WaitUntil([&] { return !workers_.Running(WorkerKind::kSync); }));

  EXPECT_EQ(ui_.Text(mw::kTitle), mw::TitleText(mw::TitleState::kRestarting));
  EXPECT_EQ(ReadSetting(Setting::kWindowMessage, "none"), "none");
  EXPECT_FALSE(ui_.IsOpen(kRestartNoticeWindow));
  EXPECT_EQ(ui_.Picture(mw::kQrBadge), "");
  EXPECT_EQ(ui_.Interval(mw::kOnlineTimer), mw::kOnlineTickMs);
  EXPECT_TRUE(ui_.IsVisible(mw::kReloginButton));
  EXPECT_EQ(SessionOnline.load(), 1);
  EXPECT_EQ(NotSignedIn.load(), 0);
  EXPECT_EQ(RestartAfterNotice.load(), 0);
}

TEST_F(SyncWorkerTest, StoppedWorkerChangesNothingAfterwards) {
  ShowOnline();
  // The first check is held; its answer would be the drop.
  standin_->FailNext(Endpoint::kSyncCheck, MakeFault(FaultKind::kSlow, 1, "", 3000ms));
  StartSyncWorker();
  ASSERT_TRUE(standin_->WaitForRequest(standin::PathIs(kSyncCheckPath), 20s).has_value());
  standin_->DropSession();
  standin_->Deliver({Payment("12.50", "1528771230")});
  ASSERT_TRUE(workers_.Stop(WorkerKind::kSync));

  EXPECT_EQ(ui_.Text(mw::kTitle), mw::TitleText(mw::TitleState::kOnline));
  EXPECT_FALSE(ui_.IsOpen(kRestartNoticeWindow));
  EXPECT_EQ(ReadSetting(Setting::kWindowMessage, "none"), "none");
  EXPECT_EQ(SessionOnline.load(), 1);
  EXPECT_EQ(payments_.Recorded(), 0u);
  EXPECT_EQ(RequestsTo(kSyncCheckPath).size(), 1u);
  EXPECT_TRUE(RequestsTo(kSyncPath).empty());
}

TEST_F(SyncWorkerTest, StopEndsTheWaitForTheNotice) {
  StartSyncWorker();
  standin_->DropSession();
  ASSERT_TRUE(WaitUntil([&] { return ui_.IsOpen(kRestartNoticeWindow); }));
  ASSERT_TRUE(workers_.Stop(WorkerKind::kSync));
  EXPECT_FALSE(workers_.Running(WorkerKind::kSync));
}

TEST_F(SyncWorkerTest, FailingSyncRepliesLoseNoPayment) {
  StartSyncWorker();
  const FaultKind kinds[] = {FaultKind::kGarbage, FaultKind::kEmptyBody, FaultKind::kStatus500,
                             FaultKind::kReset, FaultKind::kClose};
  std::size_t expected = 0;
  for (const FaultKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The failed sync leaves the key, so the next check still reports the waiting payment.
    standin_->FailNext(Endpoint::kSync, MakeFault(kind));
    standin_->Deliver(
        {Payment("1.0" + std::to_string(expected), std::to_string(1528771230 + expected))});
    ++expected;
    ASSERT_TRUE(payments_.WaitForRecorded(expected, 20s));
  }
  EXPECT_EQ(payments_.Recorded(), expected);
  EXPECT_TRUE(workers_.Running(WorkerKind::kSync));
}

// Rounds that get nowhere are spaced out by a pause that doubles to its cap; a round that made
// progress sets it back. The pauses are recorded instead of waited, so nothing here depends on
// the machine's speed: an hour stands for "a long pause", and each recorded pause is that
// nominal length less the little time its round took.
TEST_F(SyncWorkerTest, RoundsThatGetNowhereArePacedAndProgressResetsThePace) {
  SyncPacing pacing;
  pacing.first_pause = 1h;
  pacing.pause_cap = 4h;
  pacing.pause = pauses_.Function();

  // Answered at once but no use: another retcode, no retcode at all.
  standin_->FailNext(
      Endpoint::kSyncCheck,
      MakeFault(FaultKind::kBody, 2, R"(window.synccheck={retcode:"1205",selector:"0"})"));
  standin_->FailNext(Endpoint::kSyncCheck, MakeFault(FaultKind::kGarbage));
  standin_->FailNext(Endpoint::kSyncCheck, MakeFault(FaultKind::kClose));
  standin_->FailNext(Endpoint::kSyncCheck, MakeFault(FaultKind::kStatus500));
  ASSERT_TRUE(workers_.Start(WorkerKind::kSync, [this, pacing](std::stop_token stop) {
    SyncWorker(*context_, std::move(stop), pacing);
  }));
  ASSERT_TRUE(pauses_.WaitForCount(5, 20s));
  // Then the held checks of a quiet session, which need no pause: the next one is news whose
  // sync fails twice and so leaves the key as it was.
  ASSERT_TRUE(WaitUntil([&] { return RequestsTo(kSyncCheckPath).size() >= 7; }));
  EXPECT_EQ(pauses_.Count(), 5u);
  standin_->FailNext(Endpoint::kSync, MakeFault(FaultKind::kStatus500, 2));
  standin_->Deliver({Payment("5.00", "1528771230")});
  ASSERT_TRUE(payments_.WaitForRecorded(1, 20s));

  const std::vector<std::chrono::milliseconds> nominal = {1h, 2h, 4h, 4h, 4h, 1h, 2h};
  const std::vector<std::chrono::milliseconds> seen = pauses_.Pauses();
  ASSERT_EQ(seen.size(), nominal.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(seen[i], nominal[i]);
    EXPECT_GT(seen[i], nominal[i] - 1min);
  }
  EXPECT_EQ(RequestsTo(kSyncPath).size(), 3u);
}

TEST_F(SyncWorkerTest, LoopRecoversWhenTheServiceComesBack) {
  // Two bad answers, then the service is back: the waiting payment still arrives.
  standin_->FailNext(Endpoint::kSyncCheck, MakeFault(FaultKind::kGarbage, 2));
  standin_->Deliver({Payment("6.60", "1528771230")});
  StartSyncWorker();
  ASSERT_TRUE(payments_.WaitForRecorded(1, 30s));
}

// Signed out on the phone, taken over or no longer valid: whether the sync check or the sync
// says so, the window is marked as dropped and the restart notice opens.
TEST_F(SyncWorkerTest, EveryWayTheServerEndsTheSessionTakesTheDropPath) {
  struct Case {
    const char* name;
    std::optional<Endpoint> endpoint;  // none: the service ends the session on every host
    const char* reply;
  };
  const Case cases[] = {
      {"check 1100 everywhere", std::nullopt, "1100"},
      {"check 1102", Endpoint::kSyncCheck, R"(window.synccheck={retcode:"1102",selector:"0"})"},
      {"sync 1100", Endpoint::kSync, R"({"BaseResponse":{"Ret":1100,"ErrMsg":""}})"},
      {"sync 1101", Endpoint::kSync, R"({"BaseResponse":{"Ret":1101,"ErrMsg":""}})"},
      {"sync 1102", Endpoint::kSync, R"({"BaseResponse":{"Ret":1102,"ErrMsg":""}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessFlags();
    ASSERT_TRUE(WriteSetting(Setting::kWindowMessage, ""));
    ShowOnline();
    standin_->ClearFaults();
    SignIn();
    if (c.endpoint) {
      standin_->FailNext(*c.endpoint, MakeFault(FaultKind::kBody, 1, c.reply));
    } else {
      standin_->DropSession(std::stoi(c.reply));
    }
    if (c.endpoint == Endpoint::kSync) standin_->Deliver({standin::TextMessage("在吗")});
    StartSyncWorker();
    ASSERT_TRUE(WaitUntil([&] { return ui_.IsOpen(kRestartNoticeWindow); }));

    EXPECT_EQ(ui_.Text(mw::kTitle), mw::TitleText(mw::TitleState::kDropped));
    EXPECT_EQ(ui_.Picture(mw::kQrBadge), DropBadgeImage());
    EXPECT_EQ(ui_.Text(mw::kStatusLine), "正在尝试重启系统"_gbk);
    EXPECT_EQ(ReadSetting(Setting::kWindowMessage, "none"), Gbk(settings_text::kDropMessage));
    EXPECT_EQ(RestartAfterNotice.load(), 1);
    EXPECT_EQ(SessionOnline.load(), 0);
    ui_.Close(kRestartNoticeWindow);
    ASSERT_TRUE(WaitUntil([&] { return !workers_.Running(WorkerKind::kSync); }));
  }
}

// Right after sign-in a 1100 says the push host does not know the session. Every other host a
// check may go to is asked once; the one that knows the session stays, and only when none does
// is the session over, after one check at each host.
TEST_F(SyncWorkerTest, A1100RightAfterSignInAsksEachOtherHostOnce) {
  using standin::HostRole;
  struct Case {
    const char* name;
    HostRole web;
    HostRole push;  // where the first check goes
    bool known_anywhere;
  };
  const Case cases[] = {
      {"primary web, secondary push", HostRole::kPrimaryWeb, HostRole::kSecondaryPush, true},
      {"secondary web, primary push", HostRole::kSecondaryWeb, HostRole::kPrimaryPush, true},
      {"nowhere", HostRole::kPrimaryWeb, HostRole::kPrimaryPush, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workers_.StopAll();
    ResetProcessFlags();
    ui_.Close(kRestartNoticeWindow);
    standin_->SetCondition(standin::Condition::kCheckedHosts, true);
    SignIn("", c.web, c.push);
    standin_->ClearRequests();
    if (!c.known_anywhere) standin_->DropSession(1100);
    const std::size_t recorded = payments_.Recorded();
    if (c.known_anywhere) {
      standin_->Deliver({Payment("5.00", std::to_string(1528771300 + recorded))});
    }
    StartSyncWorker();

    if (c.known_anywhere) {
      ASSERT_TRUE(payments_.WaitForRecorded(recorded + 1, 30s));
      EXPECT_EQ(session_->Get(&SessionFields::push_host),
                standin_->Host(c.web == HostRole::kPrimaryWeb ? HostRole::kPrimaryPush
                                                              : HostRole::kSecondaryPush));
      EXPECT_FALSE(ui_.IsCreated(kRestartNoticeWindow));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return ui_.IsOpen(kRestartNoticeWindow); }));
    }
    // The first host was asked once and never again, whatever came after.
    std::map<HostRole, int> checks;
    for (const auto& request : RequestsTo(kSyncCheckPath)) ++checks[request.role];
    EXPECT_EQ(checks[c.push], 1);
    if (!c.known_anywhere) {
      EXPECT_EQ(checks, (std::map<HostRole, int>{{HostRole::kPrimaryPush, 1},
                                                 {HostRole::kSecondaryPush, 1},
                                                 {HostRole::kPrimaryWeb, 1}}));
    }
  }
}

TEST(DropBadge, IsAWhiteCrossOnARedRoundedSquare) {
  const auto badge = DecodeImage(DropBadgeImage());
  ASSERT_TRUE(badge.has_value());
  ASSERT_EQ(badge->width, 15u);
  ASSERT_EQ(badge->height, 15u);
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &badge->pixels[(y * 15 + x) * 4];
    return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  using Rgba = std::array<std::uint8_t, 4>;
  EXPECT_EQ(pixel(7, 7), (Rgba{255, 255, 255, 255}));  // the crossing
  EXPECT_EQ(pixel(7, 1), (Rgba{255, 0, 0, 255}));      // red field
  EXPECT_EQ(pixel(1, 7), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(0, 0)[3], 0);  // rounded corner
  EXPECT_EQ(pixel(14, 14)[3], 0);
}

}  // namespace
}  // namespace lanling
