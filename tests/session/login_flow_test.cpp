// The login road through the window: code on screen, scanned, confirmed, online; the countdown
// and the double-click; workers stopped in the middle.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <string>

#include "session/login_poll.h"
#include "session/qr_login.h"
#include "session/session_init.h"
#include "standin/media.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "tests/session/pause_recorder.h"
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
  void Refresh(const LoginPacing& pacing = FastPacing()) { RefreshLoginQr(context(), {}, pacing); }
  bool WaitForTitle(mw::TitleState state) {
    return WaitUntil([&] { return Title() == mw::TitleText(state); });
  }
  [[nodiscard]] std::size_t RequestCount(const std::string& path) {
    std::size_t count = 0;
    for (const auto& request : standin().Requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  PauseRecorder pauses_;
};

Fault Body(std::string body, int count = 1) {
  Fault fault;
  fault.kind = FaultKind::kBody;
  fault.body = std::move(body);
  fault.count = count;
  return fault;
}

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
  // The badge is the scan's last change.
  EXPECT_TRUE(WaitUntil([&] { return ui().IsVisible(mw::kQrBadge); }));
  EXPECT_EQ(ui().Text(mw::kStatusLine), "请确认登录微信"_gbk);
  EXPECT_EQ(ui().TextColor(mw::kStatusLine), kGrey);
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
  // Each new code as it goes up, read on the refreshing thread: the stop below may cut a later
  // refresh half way, between the server's new code and the picture.
  struct Shown {
    std::string uuid;
    std::string latest;
    bool png;
  };
  std::mutex mutex;
  std::vector<Shown> shown;
  const int listener = ui().AddListener([&](const ChangeNotice& notice) {
    if (notice.control != mw::kQrPicture.control || notice.property != Property::kPicture) return;
    const std::string picture = ui().Picture(mw::kQrPicture);
    if (picture.empty()) return;
    Shown now{login().uuid(), standin().LatestUuid(), IsPng(picture)};
    std::lock_guard lock(mutex);
    shown.push_back(std::move(now));
  });
  LoginPacing pacing = FastPacing();
  pacing.countdown_tick = 2ms;
  ASSERT_TRUE(StartQrCountdown(context(), pacing));

  ASSERT_TRUE(WaitUntil([&] { return login().uuid() != first && !ui().IsVisible(mw::kQrBadge); }));
  ASSERT_TRUE(WaitUntil([&] { return countdown.Texts().size() >= 62; }));
  ASSERT_TRUE(workers().StopAll());
  ui().RemoveListener(listener);

  const auto texts = countdown.Texts();
  // The refresh's "59s" comes first; then 59..1, one text each step; then the next round.
  std::vector<std::string> expected = {"59s 后刷新二维码"_gbk};
  for (int n = 59; n >= 1; --n) expected.push_back(std::to_string(n) + "s 后刷新二维码"_gbk);
  expected.push_back("59s 后刷新二维码"_gbk);
  ASSERT_GE(texts.size(), expected.size());
  // Texts() folds repeats, so the refresh's "59s" and the worker's first merge into one.
  expected.erase(expected.begin());
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 60), expected);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.front().uuid, first);
  for (const Shown& code : shown) {
    EXPECT_EQ(code.uuid, code.latest);
    EXPECT_TRUE(code.png);
  }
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

// The login host answers some polls at once (a scan, or a host that holds nothing): whatever
// the code, such polls are spaced out. Pauses are recorded, not waited; an hour stands for the
// spacing, and each pause is that less the little time its poll took.
TEST_F(LoginFlowTest, PollRepliesThatComeAtOnceArePacedWhateverTheirCode) {
  LoginPacing pacing = FastPacing();
  pacing.quick_reply_spacing = 1h;
  pacing.pause = pauses_.Function();
  standin().FailNext(Endpoint::kLoginPoll, Body("window.code=408;", 2));
  standin().FailNext(Endpoint::kLoginPoll,
                     Body("window.code=201;window.userAvatar = 'data:img/jpg;base64,QUJD';"));
  Refresh(pacing);
  ASSERT_TRUE(pauses_.WaitForCount(3, 20s));
  const auto seen = pauses_.Pauses();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(seen[i], 1h);
    EXPECT_GT(seen[i], 59min);
  }
  EXPECT_TRUE(WaitForTitle(mw::TitleState::kScanned));
}

TEST_F(LoginFlowTest, ExpiredCodeIsReplacedAtOnce) {
  Refresh();
  ASSERT_TRUE(
      StartQrCountdown(context(), FastPacing()));  // five-second steps: no refresh of its own
  const std::string first = login().uuid();
  ui().Show(mw::kQrBadge);
  standin().FailNext(Endpoint::kLoginPoll, Body("window.code=400;"));

  ASSERT_TRUE(WaitUntil([&] {
    return login().uuid() != first && ui().Text(mw::kStatusLine) == "请扫描登录微信"_gbk &&
           workers().Running(WorkerKind::kLoginPoll);
  }));
  EXPECT_EQ(login().uuid(), standin().LatestUuid());
  EXPECT_TRUE(ui().IsVisible(mw::kQrPicture));
  EXPECT_TRUE(IsPng(ui().Picture(mw::kQrPicture)));
  EXPECT_TRUE(WaitUntil([&] { return !ui().IsVisible(mw::kQrBadge); }));
  EXPECT_TRUE(workers().Running(WorkerKind::kQrCountdown));
  EXPECT_EQ(Title(), mw::TitleText(mw::TitleState::kNotScanned));
}

// A host that calls every new code expired at once: the first code is still replaced at once,
// the next ones no sooner than a quick reply would be polled again.
TEST_F(LoginFlowTest, CodesExpiredOneAfterAnotherAreReplacedAtTheQuickReplyPace) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::size_t> codes_fetched;  // jslogin requests so far, at each pause
  };
  auto seen = std::make_shared<Seen>();
  LoginPacing pacing = FastPacing();
  pacing.quick_reply_spacing = 1h;
  pacing.pause = [this, seen, record = pauses_.Function()](std::stop_token stop,
                                                           std::chrono::milliseconds duration) {
    {
      std::lock_guard lock(seen->mutex);
      seen->codes_fetched.push_back(RequestCount("/jslogin"));
    }
    return record(stop, duration);
  };
  standin().FailNext(Endpoint::kLoginPoll, Body("window.code=400;", 1'000'000));
  Refresh(pacing);
  ASSERT_TRUE(pauses_.WaitForCount(3, 20s));
  workers().StopAll();

  const auto paused = pauses_.Pauses();
  std::lock_guard lock(seen->mutex);
  ASSERT_EQ(seen->codes_fetched.size(), paused.size());
  for (std::size_t i = 0; i < paused.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen->codes_fetched[i], i + 2);  // the first code's expiry went on unpaused
    EXPECT_LE(paused[i], 1h);
    EXPECT_GT(paused[i], 59min);
  }
}

// Refused on the web, the account is asked to scan a new code in desktop mode, which the next
// start remembers; refused in desktop mode too, the owner is told, and nothing is asked again
// until a refresh.
TEST_F(LoginFlowTest, AccountRefusedOnTheWebSignsInInDesktopModeOrIsTold) {
  RegisterQrDoubleClick(context(), FastPacing());
  Refresh();
  ASSERT_TRUE(StartQrCountdown(context(), FastPacing()));
  const Fault refusal = Body("<error><ret>1203</ret><message>当前登录环境异常。</message></error>");
  const std::string ticket_path = "/cgi-bin/mmwebwx-bin/webwxnewloginpage";

  const std::string plain = login().uuid();
  standin().FailNext(Endpoint::kTicket, refusal);
  ASSERT_TRUE(standin().ScanLogin());
  ASSERT_TRUE(standin().ConfirmLogin());
  ASSERT_TRUE(WaitUntil([&] { return login().uuid() != plain; }));
  EXPECT_EQ(ReadSetting(Setting::kDesktopLogin, ""), "1");
  const auto jslogin = standin().Requests();
  ASSERT_FALSE(jslogin.empty());
  std::string redirect;
  for (const auto& request : jslogin) {
    if (request.path == "/jslogin") redirect = request.DecodedParam("redirect_uri");
  }
  EXPECT_TRUE(redirect.ends_with("/cgi-bin/mmwebwx-bin/webwxnewloginpage?mod=desktop")) << redirect;
  EXPECT_FALSE(workers().Running(WorkerKind::kSessionInit));

  standin().FailNext(Endpoint::kTicket, refusal);
  ASSERT_TRUE(standin().ScanLogin());
  ASSERT_TRUE(standin().ConfirmLogin());
  ASSERT_TRUE(WaitUntil([&] { return ui().Text(mw::kStatusLine) == Gbk(kWebLoginRefusedText); }));
  ASSERT_TRUE(WaitUntil([&] { return !workers().Running(WorkerKind::kLoginPoll); }));
  // The desktop client's exchange: its headers went with it.
  const auto ticket = standin().WaitForRequest(
      [&](const standin::RecordedRequest& request) {
        return request.path == ticket_path && !request.Header("extspam").empty();
      },
      std::chrono::seconds(0));
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->Header("client-version"), kDesktopClientVersion);
  EXPECT_EQ(ticket->Header("extspam"), session().hosts().desktop_extspam);

  EXPECT_EQ(ui().TextColor(mw::kStatusLine), kRed);
  EXPECT_TRUE(ui().IsVisible(mw::kStatusLine));
  EXPECT_EQ(ui().Text(mw::kCountdown), "");
  EXPECT_FALSE(workers().Running(WorkerKind::kQrCountdown));
  EXPECT_FALSE(workers().Running(WorkerKind::kSessionInit));
  EXPECT_NE(Title(), mw::TitleText(mw::TitleState::kLoggingIn));
  EXPECT_EQ(SessionOnline.load(), 0);
  EXPECT_EQ(RequestCount(ticket_path), 2u);
  EXPECT_TRUE(ui().IsEnabled(mw::kQrPicture));

  // The owner's refresh starts over with a new code.
  const std::string refused = login().uuid();
  ASSERT_TRUE(ui().Fire(mw::kQrPicture, Event::kDoubleClick));
  EXPECT_NE(login().uuid(), refused);
  EXPECT_EQ(ui().Text(mw::kStatusLine), "请扫描登录微信"_gbk);
  EXPECT_TRUE(workers().Running(WorkerKind::kLoginPoll));
  EXPECT_TRUE(workers().Running(WorkerKind::kQrCountdown));
}

// A stop of the login-poll worker (a refresh) at the moment the signed-in view goes up must not
// leave that view with no worker behind it.
TEST_F(LoginFlowTest, StopWhileTheSignedInViewGoesUpLeavesNoHalfSignedInWindow) {
  std::atomic<bool> stopped{false};
  const int listener = ui().AddListener([&](const ChangeNotice& notice) {
    if (notice.control != mw::kStatusLine.control || notice.property != Property::kText) return;
    if (ui().Text(mw::kStatusLine) != "获取数据信息"_gbk || stopped.exchange(true)) return;
    (void)workers().Stop(WorkerKind::kLoginPoll);
  });
  Refresh();
  ASSERT_TRUE(standin().ScanLogin());
  ASSERT_TRUE(standin().ConfirmLogin());
  ASSERT_TRUE(WaitUntil([&] { return stopped.load(); }));
  EXPECT_TRUE(WaitForTitle(mw::TitleState::kOnline));
  EXPECT_TRUE(WaitUntil([&] { return workers().Running(WorkerKind::kSync); }));
  EXPECT_EQ(SessionOnline.load(), 1);
  ui().RemoveListener(listener);
}

// News that waits while the init request is held is fetched only after the init has answered,
// with the init's key; every later request carries that key as a whole.
TEST_F(LoginFlowTest, SyncLoopStartsAfterTheInitAndKeepsItsKey) {
  Refresh();
  standin().FailNext(Endpoint::kInit, Slow(1500ms));
  ASSERT_TRUE(standin().ScanLogin());
  ASSERT_TRUE(standin().ConfirmLogin());
  ASSERT_TRUE(standin().WaitForRequest(PathIs("/cgi-bin/mmwebwx-bin/webwxinit"), 10s));
  standin().Deliver({standin::TextMessage("在吗")});

  ASSERT_TRUE(WaitForTitle(mw::TitleState::kOnline));
  ASSERT_TRUE(WaitUntil([&] { return standin().PendingMessages() == 0; }));
  ASSERT_TRUE(WaitUntil(
      [&] { return session().Get(&SessionFields::sync_key) == standin().SyncKeyText(); }));
  ASSERT_TRUE(standin().WaitForRequest(PathIs("/cgi-bin/mmwebwx-bin/synccheck"), 10s));
  const std::regex whole_key(R"(\d+_\d+%7C\d+_\d+%7C\d+_\d+)");
  for (const auto& request : standin().Requests()) {
    if (request.path != "/cgi-bin/mmwebwx-bin/synccheck") continue;
    EXPECT_TRUE(std::regex_match(request.Param("synckey"), whole_key)) << request.query;
  }
  EXPECT_EQ(RequestCount("/cgi-bin/mmwebwx-bin/webwxsync"), 1u);
}

}  // namespace
}  // namespace lanling::testing
