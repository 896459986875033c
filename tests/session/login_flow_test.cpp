// The login road through the window: code on screen, scanned, confirmed, online; the countdown
// and the double-click; workers stopped in the middle.
#include <gtest/gtest.h>

#include <string>

#include "session/login_poll.h"
#include "session/qr_login.h"
#include "session/session_init.h"
#include "standin/media.h"
#include "support/text/gbk.h"
#include "tests/session/session_test_fixture.h"

namespace lanling::testing {
namespace {

namespace mw = main_window;
using standin::Endpoint;
using standin::Fault;
using standin::FaultKind;
using standin::PathIs;
using namespace std::chrono_literals;

bool IsPng(const std::string& bytes) { return bytes.rfind("\x89PNG", 0) == 0; }
bool IsJpeg(const std::string& bytes) { return bytes.rfind("\xFF\xD8", 0) == 0; }

Fault Slow(std::chrono::milliseconds delay) {
  Fault fault;
  fault.kind = FaultKind::kSlow;
  fault.delay = delay;
  return fault;
}

class LoginFlowTest : public SessionTest {
 protected:
  void Refresh() { RefreshLoginQr(context(), {}, FastPacing()); }
  bool WaitForTitle(mw::TitleState state) {
    return WaitUntil([&] { return Title() == mw::TitleText(state); });
  }
};

TEST_F(LoginFlowTest, CodeScannedConfirmedAndOnline) {
  TextHistory status(ui(), mw::kStatusLine);
  TextHistory titles(ui(), mw::kTitle);
  Refresh();

  // Waiting for a scan.
  EXPECT_EQ(ui().Text(mw::kCountdown), "59s 后刷新二维码"_gbk);
  EXPECT_TRUE(status.Saw("正在刷新更换二维码"_gbk, kGrey));
  EXPECT_EQ(ui().Text(mw::kStatusLine), "请扫描登录微信"_gbk);
  EXPECT_EQ(ui().TextColor(mw::kStatusLine), kGreen);
  EXPECT_EQ(Title(), mw::TitleText(mw::TitleState::kNotScanned));
  EXPECT_TRUE(IsPng(ui().Picture(mw::kQrPicture)));
  EXPECT_TRUE(ui().IsVisible(mw::kQrPicture));
  EXPECT_FALSE(ui().IsVisible(mw::kLoadingPicture));
  EXPECT_EQ(login().uuid(), standin().LatestUuid());
  EXPECT_EQ(login().cookies(), session().CopyCookies());
  EXPECT_TRUE(workers().Running(WorkerKind::kLoginPoll));
  ASSERT_TRUE(StartQrCountdown(context(), FastPacing()));

  // Scanned.
  ASSERT_TRUE(standin().ScanLogin());
  ASSERT_TRUE(WaitForTitle(mw::TitleState::kScanned));
  EXPECT_TRUE(WaitUntil([&] { return ui().Text(mw::kStatusLine) == "请确认登录微信"_gbk; }));
  EXPECT_EQ(ui().TextColor(mw::kStatusLine), kGrey);
  EXPECT_TRUE(ui().IsVisible(mw::kQrBadge));
  EXPECT_EQ(login().avatar(), standin::AvatarJpeg());
  EXPECT_TRUE(workers().Running(WorkerKind::kQrCountdown));  // a scan does not stop it

  // Confirmed, then online.
  ASSERT_TRUE(standin().ConfirmLogin());
  ASSERT_TRUE(WaitForTitle(mw::TitleState::kOnline));
  EXPECT_TRUE(WaitUntil([&] { return !ui().IsVisible(mw::kStatusLine); }));
  EXPECT_TRUE(WaitUntil([&] { return !workers().Running(WorkerKind::kSessionInit); }));

  const auto titles_seen = titles.Texts();
  const std::vector<std::string> expected_tail = {mw::TitleText(mw::TitleState::kScanned),
                                                  mw::TitleText(mw::TitleState::kLoggingIn),
                                                  mw::TitleText(mw::TitleState::kOnline)};
  ASSERT_GE(titles_seen.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(titles_seen.end() - 3, titles_seen.end()), expected_tail);
  EXPECT_TRUE(status.Saw("获取数据信息"_gbk, kGrey));
  EXPECT_TRUE(status.Saw("数据获取成功"_gbk, kTeal));
  EXPECT_EQ(ui().Text(mw::kStatusLine), "");

  EXPECT_FALSE(workers().Running(WorkerKind::kQrCountdown));
  EXPECT_FALSE(ui().IsEnabled(mw::kQrPicture));
  EXPECT_EQ(ui().CursorOf(mw::kQrPicture), Cursor::kArrow);
  EXPECT_EQ(ui().Interval(mw::kOnlineTimer), 1000);
  EXPECT_EQ(SessionOnline.load(), 1);
  EXPECT_EQ(NotSignedIn.load(), 0);

  const auto credentials = standin().SessionCredentials();
  ASSERT_TRUE(credentials);
  EXPECT_EQ(session().Get(&SessionFields::wxsid), credentials->wxsid);
  EXPECT_TRUE(IsJpeg(ui().Picture(mw::kQrPicture)));
  EXPECT_NE(ui().Picture(mw::kQrPicture), standin::AvatarJpeg());  // re-encoded
  EXPECT_EQ(login().avatar(), ui().Picture(mw::kQrPicture));
  EXPECT_TRUE(ui().IsVisible(mw::kQrBadge));
  EXPECT_EQ(ui().Text(mw::kNickname), "岚铃小店"_gbk);
  EXPECT_EQ(ui().Text(mw::kSummary), "暂未获取今日汇总"_gbk);
  EXPECT_TRUE(ui().IsVisible(mw::kReloginButton));
  EXPECT_FALSE(ui().IsVisible(mw::kCountdown));
  EXPECT_EQ(ui().Text(mw::kCountdown), "");

  // The disabled picture no longer refreshes anything.
  const std::string uuid = login().uuid();
  RegisterQrDoubleClick(context(), FastPacing());
  (void)ui().Fire(mw::kQrPicture, Event::kDoubleClick);
  EXPECT_EQ(login().uuid(), uuid);
  EXPECT_TRUE(IsJpeg(ui().Picture(mw::kQrPicture)));
}

TEST_F(LoginFlowTest, CountdownStepsDownAndReplacesTheCode) {
  TextHistory countdown(ui(), mw::kCountdown);
  Refresh();
  const std::string first = login().uuid();
  ui().Show(mw::kQrBadge);
  LoginPacing pacing = FastPacing();
  pacing.countdown_tick = 2ms;
  ASSERT_TRUE(StartQrCountdown(context(), pacing));

  ASSERT_TRUE(WaitUntil([&] { return login().uuid() != first && !ui().IsVisible(mw::kQrBadge); }));
  ASSERT_TRUE(WaitUntil([&] { return countdown.Texts().size() >= 62; }));
  ASSERT_TRUE(workers().StopAll());

  const auto texts = countdown.Texts();
  // The refresh's "59s" comes first; then 59..1, one text each step; then the next round.
  std::vector<std::string> expected = {"59s 后刷新二维码"_gbk};
  for (int n = 59; n >= 1; --n) expected.push_back(std::to_string(n) + "s 后刷新二维码"_gbk);
  expected.push_back("59s 后刷新二维码"_gbk);
  ASSERT_GE(texts.size(), expected.size());
  // Texts() folds repeats, so the refresh's "59s" and the worker's first merge into one.
  expected.erase(expected.begin());
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 60), expected);
  EXPECT_EQ(login().uuid(), standin().LatestUuid());
  EXPECT_TRUE(IsPng(ui().Picture(mw::kQrPicture)));
}

TEST_F(LoginFlowTest, DoubleClickRestartsTheCountdownAndFetchesAtOnce) {
  RegisterQrDoubleClick(context(), FastPacing());
  Refresh();
  LoginPacing slow = FastPacing();
  slow.countdown_tick = 20ms;
  ASSERT_TRUE(StartQrCountdown(context(), slow));
  ASSERT_TRUE(WaitUntil([&] { return ui().Text(mw::kCountdown) == "50s 后刷新二维码"_gbk; }));
  const std::string before = login().uuid();
  ui().Show(mw::kQrBadge);

  TextHistory countdown(ui(), mw::kCountdown);
  ASSERT_TRUE(ui().Fire(mw::kQrPicture, Event::kDoubleClick));
  // The handler returns with the new code on screen.
  EXPECT_NE(login().uuid(), before);
  EXPECT_EQ(login().uuid(), standin().LatestUuid());
  EXPECT_TRUE(ui().IsVisible(mw::kQrPicture));
  EXPECT_FALSE(ui().IsVisible(mw::kLoadingPicture));
  EXPECT_FALSE(ui().IsVisible(mw::kQrBadge));
  EXPECT_TRUE(workers().Running(WorkerKind::kQrCountdown));
  EXPECT_TRUE(workers().Running(WorkerKind::kLoginPoll));
  // The new countdown (five-second steps here) starts over; the old one no longer counts.
  const auto texts = countdown.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "59s 后刷新二维码"_gbk);
  EXPECT_EQ(ui().Text(mw::kCountdown), "59s 后刷新二维码"_gbk);
}

TEST_F(LoginFlowTest, RefreshStopsALoginPollHeldByTheServer) {
  standin::Options options = FastStandin();
  options.login_poll_hold = 60s;
  StartWith(options);
  Refresh();
  const std::string first = login().uuid();
  ASSERT_TRUE(standin().WaitForRequest(
      [&](const standin::RecordedRequest& r) { return r.Param("uuid") == first; }, 5s));

  Refresh();
  const std::string second = login().uuid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(standin().WaitForRequest(
      [&](const standin::RecordedRequest& r) { return r.Param("uuid") == second; }, 5s));
  EXPECT_EQ(Title(), mw::TitleText(mw::TitleState::kNotScanned));
}

TEST_F(LoginFlowTest, StoppedWorkersChangeNothingAfterwards) {
  // A countdown stopped while its refresh waits for jslogin.
  Refresh();
  const std::string uuid = login().uuid();
  standin().ClearRequests();
  standin().FailNext(Endpoint::kJsLogin, Slow(30s));
  LoginPacing pacing = FastPacing();
  pacing.countdown_tick = 1ms;
  ASSERT_TRUE(StartQrCountdown(context(), pacing));
  ASSERT_TRUE(standin().WaitForRequest(PathIs("/jslogin"), 5s));
  ASSERT_TRUE(workers().Stop(WorkerKind::kQrCountdown));
  EXPECT_EQ(login().uuid(), uuid);
  EXPECT_EQ(ui().Picture(mw::kQrPicture), "");  // as the refresh left it before the request
  EXPECT_FALSE(workers().Running(WorkerKind::kLoginPoll));
  EXPECT_FALSE(workers().Running(WorkerKind::kQrCountdown));

  // A session-init worker stopped while its init request is held.
  standin().ClearFaults();
  Refresh();
  standin().FailNext(Endpoint::kInit, Slow(30s));
  ASSERT_TRUE(standin().ScanLogin());
  ASSERT_TRUE(standin().ConfirmLogin());
  ASSERT_TRUE(standin().WaitForRequest(PathIs("/cgi-bin/mmwebwx-bin/webwxinit"), 10s));
  ASSERT_TRUE(workers().Stop(WorkerKind::kSessionInit));
  EXPECT_EQ(Title(), mw::TitleText(mw::TitleState::kLoggingIn));
  EXPECT_EQ(ui().Text(mw::kNickname), "");
  EXPECT_FALSE(ui().IsVisible(mw::kReloginButton));
  EXPECT_EQ(session().Get(&SessionFields::nick_name), "");
}

TEST_F(LoginFlowTest, RefreshWithoutAPictureKeepsTheLoadingPictureAndStartsNoPoll) {
  struct Case {
    const char* name;
    Endpoint endpoint;
    FaultKind kind;
  };
  const std::vector<Case> cases = {
      {"jslogin closed", Endpoint::kJsLogin, FaultKind::kClose},
      {"jslogin garbage", Endpoint::kJsLogin, FaultKind::kGarbage},
      {"jslogin 500", Endpoint::kJsLogin, FaultKind::kStatus500},
      {"image closed", Endpoint::kQrImage, FaultKind::kClose},
      {"image empty", Endpoint::kQrImage, FaultKind::kEmptyBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Refresh();
    const std::string uuid = login().uuid();
    Fault fault;
    fault.kind = c.kind;
    standin().FailNext(c.endpoint, fault);
    Refresh();
    EXPECT_FALSE(ui().IsVisible(mw::kQrPicture));
    EXPECT_TRUE(ui().IsVisible(mw::kLoadingPicture));
    EXPECT_EQ(ui().Picture(mw::kQrPicture), "");
    EXPECT_EQ(ui().Text(mw::kStatusLine), "正在刷新更换二维码"_gbk);
    EXPECT_FALSE(workers().Running(WorkerKind::kLoginPoll));
    if (c.endpoint == Endpoint::kJsLogin) {
      EXPECT_EQ(login().uuid(), uuid);
    }
  }
}

TEST_F(LoginFlowTest, LoginPollRidesOutFaultsOfPollTicketAndInit) {
  struct Case {
    const char* name;
    Endpoint endpoint;
    FaultKind kind;
  };
  const std::vector<Case> cases = {
      {"poll garbage", Endpoint::kLoginPoll, FaultKind::kGarbage},
      {"poll empty", Endpoint::kLoginPoll, FaultKind::kEmptyBody},
      {"poll 500", Endpoint::kLoginPoll, FaultKind::kStatus500},
      {"poll reset", Endpoint::kLoginPoll, FaultKind::kReset},
      {"poll closed", Endpoint::kLoginPoll, FaultKind::kClose},
      {"ticket garbage", Endpoint::kTicket, FaultKind::kGarbage},
      {"ticket empty", Endpoint::kTicket, FaultKind::kEmptyBody},
      {"ticket 500", Endpoint::kTicket, FaultKind::kStatus500},
      {"ticket reset", Endpoint::kTicket, FaultKind::kReset},
      {"init garbage", Endpoint::kInit, FaultKind::kGarbage},
      {"init 500", Endpoint::kInit, FaultKind::kStatus500},
      {"init closed", Endpoint::kInit, FaultKind::kClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartWith(FastStandin());
    Fault fault;
    fault.kind = c.kind;
    fault.count = 3;
    standin().FailNext(c.endpoint, fault);
    Refresh();
    ASSERT_TRUE(standin().ScanLogin());
    ASSERT_TRUE(standin().ConfirmLogin());
    ASSERT_TRUE(WaitForTitle(mw::TitleState::kOnline));
    ASSERT_TRUE(WaitUntil([&] { return ui().IsVisible(mw::kReloginButton); }));
    const bool init_failed = c.endpoint == Endpoint::kInit;
    EXPECT_EQ(ui().Text(mw::kNickname), init_failed ? "" : "岚铃小店"_gbk);
    EXPECT_EQ(session().Get(&SessionFields::sync_key), init_failed ? "" : standin().SyncKeyText());
    const auto credentials = standin().SessionCredentials();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(session().Get(&SessionFields::skey), credentials->skey);
  }
}

}  // namespace
}  // namespace lanling::testing
