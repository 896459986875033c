// Every endpoint the monitor calls against every way a service can fail. Each cell arms a fault
// that lasts a while on one endpoint, walks the road through it and then lets the service return.
// For every cell: nothing crashes or hangs, the endpoint is not asked in a tight loop, the window
// never shows a dropped session for what is only a network fault, and a payment that arrived
// while the fault lasted is listed, recorded and announced once the service is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/feedback.h"
#include "app/version_check.h"
#include "support/net/curl_transfer.h"
#include "tests/app/monitor_harness.h"
#include "tests/app/smtp_fault_relay.h"
#include "tests/app/smtp_server.h"
#include "ui/feedback_window.h"

namespace lanling {
namespace {

namespace fw = feedback_window;
namespace mw = main_window;
using standin::Endpoint;
using standin::Fault;
using standin::FaultKind;
using standin::HostRole;
using namespace std::chrono_literals;

// Every transfer gives up after this long without a byte; the slow fault past it waits longer.
constexpr auto kTimeoutLimit = 1500ms;
constexpr auto kSlowButInTime = 200ms;
constexpr auto kSlowPastTimeout = 2500ms;
// How long each fault lasts.
constexpr auto kFaultPeriod = 1500ms;
// The slowest legitimate pace of a failing loop here is a few requests a second (pauses of 100 ms
// and more after a failure, a long poll in between answered ones); a loop without a pause goes
// far faster than this.
constexpr int kMaxRequestsPerSecond = 6;

// `asked` requests since `start` came no faster than a loop that pauses after a failure.
void ExpectCalmPace(int asked, std::chrono::steady_clock::time_point start) {
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(asked, static_cast<int>(seconds * kMaxRequestsPerSecond) + 2)
      << "asked " << asked << " times in " << seconds << " s";
}

// Sleeps out the rest of a fault's period that began at `start`.
void LetThePeriodPass(std::chrono::steady_clock::time_point start) {
  while (std::chrono::steady_clock::now() - start < kFaultPeriod) {
    std::this_thread::sleep_for(20ms);
  }
}

enum class Phase { kLogin, kOnline, kSignOut };

struct EndpointCase {
  const char* name;
  Endpoint endpoint;
  Phase phase;
  std::vector<HostRole> roles;
  std::string path_prefix;
};

const std::vector<EndpointCase>& Endpoints() {
  const std::string mm = "/cgi-bin/mmwebwx-bin/";
  static const std::vector<EndpointCase> endpoints{
      {"HomePage", Endpoint::kHomePage, Phase::kLogin, {HostRole::kPrimaryWeb}, "/"},
      {"JsLogin", Endpoint::kJsLogin, Phase::kLogin, {HostRole::kLogin}, "/jslogin"},
      {"QrImage", Endpoint::kQrImage, Phase::kLogin, {HostRole::kQrImage}, "/qrcode/"},
      {"LoginPoll", Endpoint::kLoginPoll, Phase::kLogin, {HostRole::kLogin}, mm + "login"},
      {"Ticket", Endpoint::kTicket, Phase::kLogin,
       {HostRole::kPrimaryWeb, HostRole::kSecondaryWeb}, mm + "webwxnewloginpage"},
      {"Init", Endpoint::kInit, Phase::kLogin,
       {HostRole::kPrimaryWeb, HostRole::kSecondaryWeb}, mm + "webwxinit"},
      {"SyncCheck", Endpoint::kSyncCheck, Phase::kOnline,
       {HostRole::kPrimaryPush, HostRole::kSecondaryPush}, mm + "synccheck"},
      {"Sync", Endpoint::kSync, Phase::kOnline,
       {HostRole::kPrimaryWeb, HostRole::kSecondaryWeb}, mm + "webwxsync"},
      {"MessageImage", Endpoint::kMessageImage, Phase::kOnline,
       {HostRole::kPrimaryWeb, HostRole::kSecondaryWeb}, mm + "webwxgetmsgimg"},
      {"SpeechToken", Endpoint::kSpeechToken, Phase::kOnline, {HostRole::kSpeechToken},
       "/oauth/2.0/token"},
      {"Synthesis", Endpoint::kSpeechSynthesis, Phase::kOnline, {HostRole::kSpeechSynthesis},
       "/text2audio"},
      {"Logout", Endpoint::kLogout, Phase::kSignOut,
       {HostRole::kPrimaryWeb, HostRole::kSecondaryWeb}, mm + "webwxlogout"},
  };
  return endpoints;
}

struct FaultCase {
  const char* name;
  Fault fault;
};

Fault Lasting(FaultKind kind, std::chrono::milliseconds delay = 0ms) {
  Fault fault;
  fault.kind = kind;
  fault.count = 1'000'000;  // until the period ends
  fault.delay = delay;
  // Just past the cap the clients keep, so every reply of this fault is refused as too large.
  fault.oversized_bytes = curl::kReplyCapBytes + 1;
  return fault;
}

const std::vector<FaultCase>& Faults() {
  static const std::vector<FaultCase> faults{
      {"Refused", Lasting(FaultKind::kRefused)},
      {"Closed", Lasting(FaultKind::kClose)},
      {"ResetMidBody", Lasting(FaultKind::kReset)},
      {"Status500", Lasting(FaultKind::kStatus500)},
      {"Garbage", Lasting(FaultKind::kGarbage)},
      {"Empty", Lasting(FaultKind::kEmptyBody)},
      {"Oversized", Lasting(FaultKind::kOversized)},
      {"SlowInTime", Lasting(FaultKind::kSlow, kSlowButInTime)},
      {"SlowPastTimeout", Lasting(FaultKind::kSlow, kSlowPastTimeout)},
  };
  return faults;
}

struct Cell {
  EndpointCase endpoint;
  FaultCase fault;
};

void PrintTo(const Cell& cell, std::ostream* out) {
  *out << cell.endpoint.name << " " << cell.fault.name;
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
  return std::string(info.param.endpoint.name) + "_" + info.param.fault.name;
}

std::vector<Cell> AllCells() {
  std::vector<Cell> cells;
  for (const EndpointCase& endpoint : Endpoints()) {
    for (const FaultCase& fault : Faults()) cells.push_back({endpoint, fault});
  }
  return cells;
}

standin::PaymentNotice Payment(std::string amount, std::string stamp) {
  standin::PaymentNotice notice;
  notice.amount = std::move(amount);
  notice.timestamp = std::move(stamp);
  return notice;
}

class FaultMatrixTest : public ::testing::TestWithParam<Cell> {
 protected:
  void SetUp() override {
    curl::LimitTimeoutsForTesting(kTimeoutLimit.count());
    ASSERT_TRUE(monitor_.started());
    // The service answers as the real hosts do: only the session's own hosts know it, and a
    // ticket is good once (an exchange whose reply was lost is refused the second time).
    monitor_.standin().SetCondition(standin::Condition::kCheckedHosts, true);
    monitor_.standin().SetCondition(standin::Condition::kTicketOnce, true);
  }
  void TearDown() override { curl::LimitTimeoutsForTesting(0); }

  int RequestsToEndpoint() {
    const EndpointCase& e = GetParam().endpoint;
    int count = 0;
    for (const standin::RecordedRequest& request : monitor_.standin().Requests()) {
      const bool role = std::find(e.roles.begin(), e.roles.end(), request.role) != e.roles.end();
      const bool path =
          e.path_prefix == "/" ? request.path == "/" : request.path.starts_with(e.path_prefix);
      if (role && path) ++count;
    }
    return count;
  }

  // Arms the fault, lets `during` run while it lasts, then lifts it; checks the pace of requests
  // to the endpoint meanwhile.
  void UnderFault(const std::function<void()>& during) {
    const Cell& cell = GetParam();
    const int before = RequestsToEndpoint();
    const auto start = std::chrono::steady_clock::now();
    monitor_.standin().FailNext(cell.endpoint.endpoint, cell.fault.fault);
    during();
    LetThePeriodPass(start);
    monitor_.standin().ClearFaults();
    ExpectCalmPace(RequestsToEndpoint() - before, start);
  }

  void ExpectNoDropShown() {
    for (const std::string& title : monitor_.TitlesSeen()) {
      EXPECT_NE(title, mw::TitleText(mw::TitleState::kDropped));
      EXPECT_NE(title, mw::TitleText(mw::TitleState::kRestarting));
    }
    EXPECT_FALSE(monitor_.ui().IsOpen(kRestartNoticeWindow));
  }

  // The payment is listed once, recorded once and was spoken.
  void ExpectPaymentHandled(const std::string& amount) {
    const std::string line = Gbk("￥：" + amount);
    ASSERT_TRUE(testing::WaitUntil([&] { return monitor_.RecordLinesWith(line) >= 1; }))
        << "the payment of " << amount << " never reached the record file";
    EXPECT_EQ(monitor_.RecordLinesWith(line), 1);
    int rows = 0;
    for (int row = 0; row < monitor_.ui().RowCount(mw::kPaymentList); ++row) {
      if (monitor_.ui().Cell(mw::kPaymentList, row, mw::kAmountColumn).find(Gbk(amount)) !=
          std::string::npos) {
        ++rows;
      }
    }
    EXPECT_EQ(rows, 1);
  }

  bool Spoken(const std::string& words) {
    for (const std::string& text : monitor_.standin().SpokenTexts()) {
      if (text.find(words) != std::string::npos) return true;
    }
    return false;
  }

  testing::MonitorHarness monitor_;
};

TEST_P(FaultMatrixTest, ServiceFailsAndReturns) {
  const Cell& cell = GetParam();
  switch (cell.endpoint.phase) {
    case Phase::kLogin: {
      // The fault meets the login wherever it is: the code, the poll, the tickets or the init.
      UnderFault([&] {
        monitor_.StartLogin();
        (void)monitor_.CompleteLogin(kFaultPeriod / 2);
      });
      ASSERT_TRUE(monitor_.CompleteLogin()) << "never online after the service returned";
      ExpectNoDropShown();
      monitor_.standin().DeliverPayment(Payment("3.20", "1528771231"));
      ExpectPaymentHandled("3.20");
      EXPECT_TRUE(testing::WaitUntil([&] { return Spoken("三点二元"); }));
      break;
    }
    case Phase::kOnline: {
      monitor_.StartLogin();
      ASSERT_TRUE(monitor_.CompleteLogin());
      monitor_.ForgetTitles();
      UnderFault([&] {
        monitor_.standin().Deliver({standin::ImageMessage("\xFF\xD8 not a picture"),
                                    standin::PaymentMessage(Payment("12.50", "1528771230"))});
      });
      ExpectPaymentHandled("12.50");
      if (cell.endpoint.endpoint != Endpoint::kSpeechToken &&
          cell.endpoint.endpoint != Endpoint::kSpeechSynthesis) {
        EXPECT_TRUE(testing::WaitUntil([&] { return Spoken("一十二点五元"); }));
      }
      // The service is back: the next payment goes the whole way, voice included.
      monitor_.standin().DeliverPayment(Payment("3.20", "1528771231"));
      ExpectPaymentHandled("3.20");
      EXPECT_TRUE(testing::WaitUntil([&] { return Spoken("三点二元"); }));
      EXPECT_TRUE(monitor_.Online());
      ExpectNoDropShown();
      break;
    }
    case Phase::kSignOut: {
      // Signing out under a fault returns within the time-outs and leaves the window alone.
      monitor_.session().Set(&SessionFields::web_host,
                             monitor_.standin().Host(HostRole::kPrimaryWeb));
      UnderFault([&] { monitor_.session().Logout(); });
      const int before = RequestsToEndpoint();
      EXPECT_TRUE(testing::WaitUntil([&] {
        monitor_.session().Logout();
        return RequestsToEndpoint() > before;
      })) << "the sign-out never reached the service after it returned";
      ExpectNoDropShown();
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEndpoint, FaultMatrixTest, ::testing::ValuesIn(AllCells()), CellName);

// The version page and the download address it names, met by the version check: under any fault
// the check ends within the time-outs and leaves a line a person understands, and the first
// check after the service returns finds the new version.
struct PageCell {
  const char* name;
  Endpoint endpoint;
  FaultCase fault;
};

std::vector<PageCell> PageCells() {
  std::vector<PageCell> cells;
  for (const auto& [name, endpoint] : {std::pair{"VersionPage", Endpoint::kVersionPage},
                                       std::pair{"Download", Endpoint::kDownload}}) {
    for (const FaultCase& fault : Faults()) cells.push_back({name, endpoint, fault});
  }
  return cells;
}

void PrintTo(const PageCell& cell, std::ostream* out) {
  *out << cell.name << " " << cell.fault.name;
}

class VersionFaultTest : public testing::AppTest, public ::testing::WithParamInterface<PageCell> {
 protected:
  VersionFaultTest() {
    curl::LimitTimeoutsForTesting(kTimeoutLimit.count());
    testing::AcceptDisclaimerInSettings();
    program_->Start(false);
    program_->WaitStarted();
  }
  ~VersionFaultTest() override { curl::LimitTimeoutsForTesting(0); }
};

TEST_P(VersionFaultTest, CheckEndsReadablyAndFindsTheVersionOnceBack) {
  const PageCell& cell = GetParam();
  const std::string newer = Gbk("发现新版本！   目前版本：2.0.4 Beta      最新版本：2.0.5");
  const std::string unknown = Gbk("未获取到版本更新！");
  standin_->SetLatestVersion("2.0.5", true);
  ui().SetText(mw::kNoticeLine, "before");
  standin_->FailNext(cell.endpoint, cell.fault.fault);
  CheckVersion(app());
  const std::string line = ui().Text(mw::kNoticeLine);
  // A page that names no version leaves the line as it was.
  EXPECT_TRUE(line == unknown || line == newer || line == "before") << line;
  EXPECT_EQ(ui().IsVisible(mw::kUpdateButton), line == newer);
  standin_->ClearFaults();
  CheckVersion(app());
  EXPECT_EQ(ui().Text(mw::kNoticeLine), newer);
  EXPECT_TRUE(ui().IsVisible(mw::kUpdateButton));
}

std::string PageCellName(const ::testing::TestParamInfo<PageCell>& info) {
  return std::string(info.param.name) + "_" + info.param.fault.name;
}

INSTANTIATE_TEST_SUITE_P(VersionPages, VersionFaultTest, ::testing::ValuesIn(PageCells()),
                         PageCellName);

// Whether a plain page request fails under `fault`; any body in time is an answer.
bool PageFails(const Fault& fault) {
  switch (fault.kind) {
    case FaultKind::kGarbage:
    case FaultKind::kEmptyBody:
      return false;
    case FaultKind::kSlow:
      return fault.delay >= kTimeoutLimit;
    default:
      return true;
  }
}

std::string FaultName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

// The probe page, met by the start-up's wait for the network and by the watch while signed in.
// The network line follows the probe, and a lost network is never shown as a dropped session.
class ProbeFaultTest : public testing::AppTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  ProbeFaultTest() {
    curl::LimitTimeoutsForTesting(kTimeoutLimit.count());
    testing::AcceptDisclaimerInSettings();
    // The watch's pace while the network is there stays under the pace a failing loop may keep.
    app().pacing.probe_interval = 250ms;
    ui().AddListener([this, &layer = ui()](const ChangeNotice& notice) {
      if (notice.window != kMainWindow) return;
      std::lock_guard lock(mutex_);
      titles_.push_back(layer.Text(mw::kTitle));
    });
  }
  ~ProbeFaultTest() override {
    program_.reset();  // its windows close before the titles they report to go
    curl::LimitTimeoutsForTesting(0);
  }

  int Probes() {
    int count = 0;
    for (const auto& request : standin_->Requests()) count += request.role == HostRole::kProbePage;
    return count;
  }
  void ExpectNoDropShown() {
    std::lock_guard lock(mutex_);
    for (const std::string& title : titles_) {
      EXPECT_NE(title, mw::TitleText(mw::TitleState::kDropped));
      EXPECT_NE(title, mw::TitleText(mw::TitleState::kRestarting));
    }
    EXPECT_FALSE(ui().IsOpen(kRestartNoticeWindow));
  }

  std::mutex mutex_;
  std::vector<std::string> titles_;
};

// The probe asks only that the page opens: a body cut short or far too long is no fault. A reset
// right behind the header block may come before the block is read or after, so either answer is
// right there, as long as the window tells the one it got.
enum class ProbeOutcome { kFails, kHolds, kEither };

ProbeOutcome ProbeOutcomeOf(const Fault& fault) {
  switch (fault.kind) {
    case FaultKind::kReset:
      return ProbeOutcome::kEither;
    case FaultKind::kOversized:
      return ProbeOutcome::kHolds;
    default:
      return PageFails(fault) ? ProbeOutcome::kFails : ProbeOutcome::kHolds;
  }
}

TEST_P(ProbeFaultTest, NetworkLineFollowsTheProbe) {
  const Fault& fault = GetParam().fault;
  const ProbeOutcome outcome = ProbeOutcomeOf(fault);
  const std::string down = "联网：未连接"_gbk;
  const std::string up = "联网：已连接"_gbk;

  // Started while the probe fails: the program waits for the network and goes on once it is back.
  standin_->FailNext(Endpoint::kProbePage, fault);
  auto start = std::chrono::steady_clock::now();
  program_->Start();
  if (outcome == ProbeOutcome::kFails) {
    ASSERT_TRUE(testing::WaitUntil([&] { return ui().Text(mw::kNetworkState) == down; }));
    EXPECT_EQ(ui().Text(mw::kTitle), mw::TitleText(mw::TitleState::kNetworkDown));
    EXPECT_FALSE(program_->workers.Running(WorkerKind::kLoginPoll));
  }
  LetThePeriodPass(start);
  standin_->ClearFaults();
  ExpectCalmPace(Probes(), start);
  SignIn();
  // The watch tells the network on a thread of its own.
  EXPECT_TRUE(testing::WaitUntil([&] { return ui().Text(mw::kNetworkState) == up; }));

  // Signed in: a probe answered in time is no fault; a failing one ends the run as a lost network.
  const int before = Probes();
  start = std::chrono::steady_clock::now();
  standin_->FailNext(Endpoint::kProbePage, fault);
  if (outcome == ProbeOutcome::kFails) {
    ASSERT_TRUE(testing::WaitUntil([&] { return ui().IsCreated(kNoticeWindow); }));
  } else {
    LetThePeriodPass(start);
    ExpectCalmPace(Probes() - before, start);
    // A watch that met two failures may be half way through ending the run: lift the fault and
    // wait until the watch has either ended it or probed twice since, past any failure.
    standin_->ClearFaults();
    const int cleared = Probes();
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return ui().IsCreated(kNoticeWindow) || Probes() >= cleared + 3; }));
  }
  if (outcome == ProbeOutcome::kHolds) {
    EXPECT_FALSE(ui().IsCreated(kNoticeWindow));
  }
  if (ui().IsCreated(kNoticeWindow)) {
    EXPECT_EQ(ui().Text(mw::kNetworkState), down);
    EXPECT_EQ(ui().Text(mw::kTitle), mw::TitleText(mw::TitleState::kNetworkDown));
    EXPECT_EQ(ui().Text(mw::kStatusLine), "提示：网络错误"_gbk);
  } else {
    EXPECT_EQ(ui().Text(mw::kNetworkState), up);
    EXPECT_EQ(ui().Text(mw::kTitle), mw::TitleText(mw::TitleState::kOnline));
  }
  standin_->ClearFaults();
  ExpectNoDropShown();
}

INSTANTIATE_TEST_SUITE_P(ProbePage, ProbeFaultTest, ::testing::ValuesIn(Faults()), FaultName);

// The feedback window against a real mail server, for the services it meets besides it.
class FeedbackFaultTest : public testing::AppTest {
 protected:
  FeedbackFaultTest() {
    curl::LimitTimeoutsForTesting(kTimeoutLimit.count());
    testing::AcceptDisclaimerInSettings();
    EXPECT_TRUE(testing::TrustMailCertificate(dir_.path(), dir_ / "mail", *standin_));
    server_.emplace(dir_ / "mail", true);
    EXPECT_TRUE(server_->WaitReady());
    testing::UseMailServer(app().installation, server_->port());
    program_->Start(false);
    program_->WaitStarted();
  }
  ~FeedbackFaultTest() override { curl::LimitTimeoutsForTesting(0); }

  // Opens the window and waits for its connection test and its IP lookup.
  void OpenFeedback() {
    ASSERT_TRUE(ui().Fire(mw::kFeedbackButton, Event::kClick));
    ASSERT_TRUE(testing::WaitUntil([&] { return ui().IsVisible(fw::kSendButton); }));
    // The connection test still moves the spinner after it shows the button.
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return !program_->workers.Running(WorkerKind::kFeedbackConnect); }));
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !program_->workers.Running(WorkerKind::kIpLookup); }));
  }
  void Type(ControlId edit, std::string text) {
    ui().SetText(edit, std::move(text));
    ASSERT_TRUE(ui().Fire(edit, Event::kContentChanged));
  }
  void SendAndWaitFor(const std::string& status) {
    ASSERT_TRUE(ui().Fire(fw::kSendButton, Event::kClick));
    ASSERT_TRUE(testing::WaitUntil([&] { return ui().Text(fw::kMailStatus) == status; }))
        << ui().Text(fw::kMailStatus);
  }

  std::optional<testing::SmtpServer> server_;
};

// The IP-location page: under any fault the address and the place stay empty or right, the
// report still goes with them, and the next opening after the page is back finds both.
class IpFaultTest : public FeedbackFaultTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(IpFaultTest, ReportGoesAndTheNextOpeningFindsTheAddress) {
  const std::string right_ip = "127.0.0.1";
  const std::string right_place = "本机  回环地址"_gbk;
  const auto start = std::chrono::steady_clock::now();
  standin_->FailNext(Endpoint::kIpPage, GetParam().fault);
  OpenFeedback();
  const auto [ip, place] = app().state.feedback_ip();
  EXPECT_TRUE(ip.empty() || ip == right_ip) << ip;
  EXPECT_TRUE(place.empty() || place == right_place) << place;
  if (PageFails(GetParam().fault)) {
    EXPECT_EQ(ip, "");
    EXPECT_EQ(place, "");
  }
  Type(fw::kContentEdit, "x");
  Type(fw::kContactEdit, "12345");
  SendAndWaitFor("发送成功！     "_gbk);
  EXPECT_EQ(server_->File("body.bin"), FeedbackBody("意见反馈"_gbk, "x", ip, place, "12345"));
  int asked = 0;
  for (const auto& request : standin_->Requests()) asked += request.role == HostRole::kIpPage;
  ExpectCalmPace(asked, start);
  standin_->ClearFaults();

  ASSERT_TRUE(ui().Fire(fw::kCloseButton, Event::kClick));
  ASSERT_FALSE(ui().IsOpen(kFeedbackWindow));
  OpenFeedback();
  EXPECT_EQ(app().state.feedback_ip(), std::pair(right_ip, right_place));
}

INSTANTIATE_TEST_SUITE_P(IpPage, IpFaultTest, ::testing::ValuesIn(Faults()), FaultName);

// The mail server, behind a relay that can make it hang up, talk nonsense, refuse service or keep
// silent; or the server itself refusing the mail or hanging up at its end.
struct MailFaultCase {
  const char* name;
  testing::SmtpFault fault;
  testing::SmtpServer::MailEnd mail_end = testing::SmtpServer::MailEnd::kAccept;
};

void PrintTo(const MailFaultCase& c, std::ostream* out) { *out << c.name; }

std::string MailFaultName(const ::testing::TestParamInfo<MailFaultCase>& info) {
  return info.param.name;
}

class MailFaultTest : public FeedbackFaultTest,
                      public ::testing::WithParamInterface<MailFaultCase> {};

TEST_P(MailFaultTest, FailedSendKeepsTheTextAndTheNextOneGoes) {
  const MailFaultCase& c = GetParam();
  testing::SmtpFaultRelay relay(server_->port());
  ASSERT_NE(relay.port(), 0);
  testing::UseMailServer(app().installation, relay.port());
  OpenFeedback();
  const std::string content = "收款没有声音"_gbk;
  Type(fw::kContentEdit, content);
  Type(fw::kContactEdit, "12345");

  // The check before the send gets through; the send itself meets the fault.
  relay.Fail(c.fault, 1);
  server_->EndMail(c.mail_end);
  SendAndWaitFor("发送失败，请稍后再试！     "_gbk);
  EXPECT_EQ(ui().TextColor(fw::kMailStatus), kRed);
  EXPECT_EQ(ui().Text(fw::kContentEdit), content);
  EXPECT_TRUE(ui().IsVisible(fw::kSendButton));
  EXPECT_TRUE(ui().IsVisible(fw::kCloseButton));
  EXPECT_FALSE(ui().IsVisible(fw::kSpinner));
  EXPECT_FALSE(server_->Has("envelope.txt"));

  if (c.fault != testing::SmtpFault::kNone) {
    // Nothing gets through: the click finds no server and the window tries again at its pace.
    const int before = relay.Connections();
    const auto start = std::chrono::steady_clock::now();
    relay.Fail(c.fault, 0);
    ASSERT_TRUE(ui().Fire(fw::kSendButton, Event::kClick));
    ASSERT_TRUE(testing::WaitUntil([&] {
      return ui().Text(fw::kMailStatus).find("正在尝试重新连接邮箱服务器"_gbk) != std::string::npos;
    }));
    EXPECT_FALSE(ui().IsVisible(fw::kSendButton));
    LetThePeriodPass(start);
    relay.Clear();
    ExpectCalmPace(relay.Connections() - before, start);
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return ui().Text(fw::kMailStatus) == "成功连接邮箱服务器！"_gbk; }));
    EXPECT_TRUE(ui().IsVisible(fw::kSendButton));
    EXPECT_EQ(ui().Text(fw::kContentEdit), content);
  }

  server_->EndMail(testing::SmtpServer::MailEnd::kAccept);
  SendAndWaitFor("发送成功！     "_gbk);
  EXPECT_EQ(server_->File("body.bin"),
            FeedbackBody("意见反馈"_gbk, content, app().state.feedback_ip().first,
                         app().state.feedback_ip().second, "12345"));
}

INSTANTIATE_TEST_SUITE_P(
    MailServer, MailFaultTest,
    ::testing::Values(MailFaultCase{"Closed", testing::SmtpFault::kClose},
                      MailFaultCase{"Garbage", testing::SmtpFault::kGarbage},
                      MailFaultCase{"Status554", testing::SmtpFault::kRefuseService},
                      MailFaultCase{"SilentPastTimeout", testing::SmtpFault::kSilent},
                      MailFaultCase{"MailRefused", testing::SmtpFault::kNone,
                                    testing::SmtpServer::MailEnd::kRefuse},
                      MailFaultCase{"HangUpAtMailEnd", testing::SmtpFault::kNone,
                                    testing::SmtpServer::MailEnd::kHangUp}),
    MailFaultName);

}  // namespace
}  // namespace lanling
