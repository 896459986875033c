// The real `lanling` on a private X display against the stand-in: what the window layer says is
// on screen, and real clicks and keys through the X server reach the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/settings/settings_store.h"
#include "tests/gui/x_display.h"
#include "tests/testing/fast_standin.h"
#include "tests/testing/free_port.h"
#include "tests/testing/temp_dir.h"

namespace lanling {
namespace {

using testing::CountNear;
using testing::WaitFor;

constexpr QRgb kStrip = qRgb(0x2D, 0x97, 0x80);
constexpr QRgb kTealText = qRgb(0x00, 0x80, 0x80);
constexpr QRgb kGreyText = qRgb(0x80, 0x80, 0x80);

// Control places of the main window (left, top, width, height), as its table gives them.
const QRect kTitleLabel(32, 0, 280, 34);
const QRect kMinimiseButton(528, 3, 24, 24);
const QRect kQrBox(21, 40, 99, 99);
const QRect kVoiceSwitch(25, 448, 33, 20);
const QRect kVoiceCaption(61, 445, 79, 25);
const QRect kNickname(171, 82, 279, 24);
const QRect kFirstRow(21, 191, 395, 24);

class ShellGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.Start(dir_.path())) << "Xvfb did not start";
    chmod((dir_.path() / "runtime").c_str(), 0700);
    standin_ = standin::Standin::Start(testing::FastStandinOptions());
    ASSERT_NE(standin_, nullptr);
    // The program keeps its settings beside the executable: it runs from a copy in a folder of
    // this test, whose sz.ini points at the stand-in.
    const std::filesystem::path program = dir_.path() / "program";
    std::filesystem::create_directories(program);
    std::filesystem::copy_file(LANLING_EXECUTABLE, program / "lanling");
    OverrideProgramDirectory(program);
    ASSERT_TRUE(standin::WriteInstallationSection(*standin_));
    ASSERT_TRUE(WriteSetting(Setting::kDisclaimer, "0"));
    // No spoken welcome: the only sound is the one a test causes.
    ASSERT_TRUE(WriteSetting(Setting::kWelcomeVoice, "0"));
    OverrideProgramDirectory({});
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return MainWindow().has_value(); })) << Log();
  }

  void StartProgram() {
    const std::filesystem::path program = dir_.path() / "program";
    std::vector<std::string> env = display_.Environment();
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    // The voice's files and their clean-up at start stay in this test's folder.
    std::filesystem::create_directories(dir_.path() / "tmp");
    env.push_back("TMPDIR=" + (dir_.path() / "tmp").string());
    // Tests in parallel, and a copy someone runs, each have their own single-instance guard.
    env.push_back("LANLING_INSTANCE_PORT=" + std::to_string(testing::FreeLoopbackPort()));
    log_ = dir_.path() / "lanling.log";
    lanling_ = testing::Child({(program / "lanling").string()}, env, log_);
  }

  void TearDown() override {
    lanling_.Stop();
    // A copy started by a restart is no child of ours.
    for (const pid_t pid : RunningCopies()) kill(pid, SIGKILL);
  }

  // The processes that run this test's copy of the program.
  [[nodiscard]] std::vector<pid_t> RunningCopies() const {
    std::vector<pid_t> pids;
    const std::filesystem::path program = dir_.path() / "program" / "lanling";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code link_error;
      if (std::filesystem::read_symlink(entry.path() / "exe", link_error) == program) {
        pids.push_back(static_cast<pid_t>(std::stoi(name)));
      }
    }
    return pids;
  }

  [[nodiscard]] std::string Log() const { return testing::ReadText(log_); }

  [[nodiscard]] std::optional<unsigned long> Window(const std::string& role) const {
    const auto windows = display_.WindowsOf(lanling_.pid());
    auto found = windows.find(role);
    if (found == windows.end()) return std::nullopt;
    return found->second;
  }

  // Where MainWindow is on screen; empty while it is not shown.
  [[nodiscard]] std::optional<QRect> MainWindow() const {
    const auto window = Window("MainWindow");
    return window ? display_.Geometry(*window) : std::nullopt;
  }

  // A control's rectangle on screen.
  [[nodiscard]] QRect OnScreen(const QRect& control) const {
    const QRect main = *MainWindow();
    return control.translated(main.topLeft());
  }

  void ClickControl(const QRect& control, int button = 1) const {
    const QPoint centre = OnScreen(control).center();
    display_.Click(centre.x(), centre.y(), button);
  }

  // Waits until the screen shows at least `count` pixels of `colour` in the control's place.
  bool ShowsColour(const QRect& control, QRgb colour, int count, int tolerance = 40) {
    return WaitFor([&] {
      if (!MainWindow()) return false;
      const QImage screen = display_.Screenshot();
      return CountNear(screen, OnScreen(control), colour, tolerance) >= count;
    });
  }

  bool LacksColour(const QRect& control, QRgb colour, int tolerance = 40) {
    return WaitFor([&] {
      if (!MainWindow()) return false;
      return CountNear(display_.Screenshot(), OnScreen(control), colour, tolerance) == 0;
    });
  }

  testing::TempDir dir_;
  testing::XDisplay display_;
  std::unique_ptr<standin::Standin> standin_;
  std::filesystem::path log_;
  testing::Child lanling_;
};

TEST_F(ShellGuiTest, WindowFollowsTheModelAndTheUsersHands) {
  // The green title strip, a shadow below the window's left edge, and the login code.
  const QRect title = kTitleLabel.adjusted(200, 2, 0, -2);
  ASSERT_TRUE(ShowsColour(title, kStrip, title.width() * title.height() * 9 / 10, 6)) << Log();
  // The shadow is a window of its own, shown and painted after the main window.
  EXPECT_TRUE(WaitFor([&] {
    const QImage screen = display_.Screenshot();
    const std::optional<QRect> main = MainWindow();
    if (!main) return false;
    const QRgb outside = screen.pixel(main->left() - 40, main->center().y());
    const QRgb shadow = screen.pixel(main->left() - 2, main->center().y());
    return qGray(shadow) + 20 < qGray(outside);
  })) << "no shadow left of the window";
  ASSERT_TRUE(ShowsColour(kQrBox, qRgb(0, 0, 0), 400)) << "no login code: " << Log();

  // The voice switch: its caption turns grey and back, the picture swaps at the same place.
  const QImage before = display_.Screenshot().copy(OnScreen(kVoiceSwitch));
  ASSERT_TRUE(ShowsColour(kVoiceCaption, kTealText, 20, 30));
  ClickControl(kVoiceSwitch);
  ASSERT_TRUE(LacksColour(kVoiceCaption, kTealText, 30));
  EXPECT_GT(CountNear(display_.Screenshot(), OnScreen(kVoiceCaption), kGreyText, 30), 20);
  if (std::filesystem::exists(std::filesystem::path(LANLING_SOURCE_ASSETS) / "switch_off.png")) {
    EXPECT_NE(display_.Screenshot().copy(OnScreen(kVoiceSwitch)), before);
  }
  ClickControl(kVoiceSwitch);
  ASSERT_TRUE(ShowsColour(kVoiceCaption, kTealText, 20, 30));

  // Dragging by an empty spot moves the window.
  const QRect start = *MainWindow();
  const QPoint grab = start.topLeft() + QPoint(300, 165);
  display_.Do("xdotool mousemove --sync " + std::to_string(grab.x()) + " " +
              std::to_string(grab.y()) + " mousedown 1");
  for (int step = 1; step <= 4; ++step) {
    display_.Do("xdotool mousemove --sync " + std::to_string(grab.x() + 10 * step) + " " +
                std::to_string(grab.y() + 8 * step));
  }
  display_.Do("xdotool mouseup 1");
  ASSERT_TRUE(WaitFor([&] {
    return MainWindow() && MainWindow()->topLeft() == start.topLeft() + QPoint(40, 32);
  })) << "window at "
      << MainWindow()->x() << "," << MainWindow()->y();

  // Minimise, then Alt+Z brings the window back, centred again.
  ClickControl(kMinimiseButton);
  ASSERT_TRUE(WaitFor([&] { return !MainWindow(); }));
  display_.Key("alt+z");
  ASSERT_TRUE(WaitFor([&] { return MainWindow() && MainWindow()->topLeft() == start.topLeft(); }))
      << Log();

  // Alt+X hides it together with an open sponsor window; Alt+Z shows both again.
  ClickControl(QRect(429, 446, 129, 22));
  ASSERT_TRUE(WaitFor([&] { return Window("SponsorWindow").has_value(); }));
  display_.Key("alt+x");
  ASSERT_TRUE(WaitFor([&] { return !MainWindow() && !Window("SponsorWindow"); }));
  display_.Key("alt+z");
  ASSERT_TRUE(WaitFor([&] { return MainWindow() && Window("SponsorWindow"); }));
  // Esc closes the sponsor window.
  const QRect sponsor = *display_.Geometry(*Window("SponsorWindow"));
  display_.Click(sponsor.center().x(), sponsor.center().y());
  ASSERT_TRUE(WaitFor([&] { return display_.Focused(*Window("SponsorWindow")); }));
  display_.Key("Escape");
  ASSERT_TRUE(WaitFor([&] { return !Window("SponsorWindow"); }));

  // The tray icon: the right button opens the menu at the pointer, "隐藏程序" hides the
  // program, a double-click shows it again.
  std::optional<QRect> tray;
  std::istringstream tray_ids(display_.Do("xdotool search --class trayer"));
  for (std::string id; !tray && tray_ids >> id;) tray = display_.Geometry(std::stoul(id));
  ASSERT_TRUE(tray.has_value()) << "no tray host";
  const QPoint icon = tray->topLeft() + QPoint(tray->height() / 2, tray->height() / 2);
  const auto visible_windows = [&] {
    std::istringstream ids(
        display_.Do("xdotool search --onlyvisible --pid " + std::to_string(lanling_.pid())));
    std::set<std::string> windows;
    for (std::string id; ids >> id;) windows.insert(id);
    return windows;
  };
  const std::set<std::string> before_menu = visible_windows();
  display_.Click(icon.x(), icon.y(), 3);
  std::optional<QRect> menu;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& id : visible_windows()) {
      if (before_menu.count(id) == 0) menu = display_.Geometry(std::stoul(id));
    }
    return menu.has_value();
  })) << "no menu";
  // Four items of one height: the second is "隐藏程序".
  EXPECT_LE(menu->right(), icon.x());
  display_.Click(menu->center().x(), menu->top() + menu->height() * 3 / 8);
  ASSERT_TRUE(WaitFor([&] { return !MainWindow(); }));
  display_.Do("xdotool mousemove --sync " + std::to_string(icon.x()) + " " +
              std::to_string(icon.y()) + " click --repeat 2 --delay 60 1");
  ASSERT_TRUE(WaitFor([&] { return MainWindow().has_value(); }));
}

TEST_F(ShellGuiTest, PaymentIsListedAndPlayedAndEscEndsTheDropNoticeWithARestart) {
  ASSERT_TRUE(ShowsColour(kQrBox, qRgb(0, 0, 0), 400)) << "no login code: " << Log();
  ASSERT_TRUE(WaitFor([&] { return standin_->ScanLogin(); }));
  ASSERT_TRUE(WaitFor([&] {
    return standin_->LoginStateOf(standin_->LatestUuid()) == standin::LoginState::kScanned;
  }));
  ASSERT_TRUE(standin_->ConfirmLogin());
  // Signed in: the nickname appears.
  ASSERT_TRUE(ShowsColour(kNickname, kGreyText, 20, 30)) << Log();
  ASSERT_TRUE(
      WaitFor([&] { return !standin_->Requests().empty() && standin_->SessionCredentials(); }));
  ASSERT_TRUE(LacksColour(kFirstRow, kTealText, 30));

  standin::PaymentNotice notice;
  notice.amount = "12.50";
  notice.summary = "今日第1笔";
  standin_->DeliverPayment(notice);
  EXPECT_TRUE(ShowsColour(kFirstRow, kTealText, 40, 30)) << "no payment row";
  EXPECT_TRUE(WaitFor([&] {
    return Log().find("player: playing baidu_yuyin_") != std::string::npos;
  })) << Log();

  // The server drops the session: the restart notice opens, and Esc ends it at once: the
  // program restarts itself and the new copy shows a fresh login code.
  standin_->DropSession();
  ASSERT_TRUE(WaitFor([&] { return Window("RestartNoticeWindow").has_value(); })) << Log();
  const QRect notice_place = *display_.Geometry(*Window("RestartNoticeWindow"));
  display_.Do("xdotool mousemove --sync " + std::to_string(notice_place.center().x()) + " " +
              std::to_string(notice_place.top() + 20));
  ASSERT_TRUE(WaitFor([&] { return display_.Focused(*Window("RestartNoticeWindow")); }));
  display_.Key("Escape");
  ASSERT_TRUE(WaitFor([&] { return !lanling_.Running(); })) << Log();
  EXPECT_EQ(lanling_.exit_status(), 0);
  std::vector<pid_t> copies;
  ASSERT_TRUE(WaitFor([&] {
    copies = RunningCopies();
    return copies.size() == 1 && display_.WindowsOf(copies[0]).count("MainWindow") == 1;
  })) << "no restarted copy on screen";
  // The restart hands its flag over: the new copy read and cleared it.
  OverrideProgramDirectory(dir_.path() / "program");
  EXPECT_TRUE(WaitFor([&] { return ReadSetting(Setting::kRestart, "") == "0"; }));
  OverrideProgramDirectory({});
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "program" / "Restart.sh"));
}

// A first start shows the disclaimer, and nothing starts behind it: its cross ends the program
// before a login code was ever asked for, and the next start shows it again.
TEST_F(ShellGuiTest, DisclaimerHoldsTheStartBack) {
  lanling_.Stop();
  OverrideProgramDirectory(dir_.path() / "program");
  ASSERT_TRUE(WriteSetting(Setting::kDisclaimer, "1"));
  OverrideProgramDirectory({});
  standin_->ClearRequests();
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return Window("DisclaimerWindow").has_value(); })) << Log();
  const QRect disclaimer = *display_.Geometry(*Window("DisclaimerWindow"));
  // The cross in the disclaimer's top-right corner.
  display_.Click(disclaimer.left() + 373 + 16, disclaimer.top() + 16);
  ASSERT_TRUE(WaitFor([&] { return !lanling_.Running(); })) << Log();
  EXPECT_EQ(lanling_.exit_status(), 0);
  for (const standin::RecordedRequest& request : standin_->Requests()) {
    EXPECT_EQ(request.path.find("jslogin"), std::string::npos) << "a login began behind the gate";
  }
  OverrideProgramDirectory(dir_.path() / "program");
  EXPECT_EQ(ReadSetting(Setting::kDisclaimer, ""), "1");
  OverrideProgramDirectory({});
}

}  // namespace
}  // namespace lanling
