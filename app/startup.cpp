/*
 * Wires up the program's start. When the main window is created, it resets the process flags,
 * shows the version and, unless the settings file records acceptance, opens the disclaimer as a
 * modal gate. On first activation, only the copy that takes the single-instance guard clears
 * leftovers, restores the day's payments, adds the tray icon, starts forwarding, starts the
 * welcome and start-up workers and registers the Alt hot keys. Accepting the disclaimer writes the
 * setting and restarts the program; closing it exits without writing anything.
 */
#include "app/startup.h"

#include <filesystem>

#include "app/exit_control.h"
#include "app/network_watch.h"
#include "app/restart_control.h"
#include "payment/leftover_files.h"
#include "support/runtime/process_flags.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "ui/dialog_windows.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;
namespace dw = disclaimer_window;

constexpr int kShowKey = 'Z';
constexpr int kHideKey = 'X';

// Accepted only when the settings file exists and the key holds anything but "1". A missing file
// counts as not accepted without the key being read. AcceptDisclaimer writes "0".
bool DisclaimerAccepted() {
  std::error_code error;
  return std::filesystem::exists(SettingsFilePath(), error) &&
         ReadSetting(Setting::kDisclaimer, settings_text::kDisclaimerDefault) != "1";
}

void MainWindowCreated(AppContext& app) {
  WindowLayer& ui = app.ui();
  ResetProcessFlags();
  app.state.set_online_time({});
  ui.SetText(mw::kVersionLabel, "版本："_gbk + std::string(kVersionName));
  if (DisclaimerAccepted()) return;
  (void)ui.Open(kDisclaimerWindow, OpenMode::kModal);
}

void AcceptDisclaimer(AppContext& app) {
  WindowLayer& ui = app.ui();
  // The box is disabled and the start button hidden first, so no second click can start another
  // acceptance during the three-second wait.
  ui.SetEnabled(dw::kAgreeBox, false);
  ui.SetTextColor(dw::kAgreeCaption, kGrey);
  ui.Hide(dw::kStartButton);
  ui.Show(dw::kLoadingPicture);
  (void)WriteSetting(Setting::kDisclaimer, "0");
  (void)PreciseDelay(ui, 3, DelayUnit::kSeconds);
  // The new run reads "0" and passes the gate.
  RestartProgram(app);
}

// Beside the record file's reading: the outbox too is ours only while we hold the folder.
void BeginForwarding(AppContext& app) {
  // Without a forwarding service nothing is hooked, and the tooltip stays the bare program name.
  if (app.forwarding == nullptr) return;
  TrayIcon& tray = app.platform.tray;
  // Each forwarded line becomes the tooltip's second line. The handler keeps a reference to the
  // tray held in app.platform.
  app.forwarding->set_on_line(
      [&tray](const std::string& line) { tray.SetTrayTooltip(TrayTooltip(line)); });
  (void)app.forwarding->Begin(LoadForwardSettings(), OutboxFilePath());
}

void MainWindowFirstActivation(AppContext& app) {
  WindowLayer& ui = app.ui();
  // When the guard is refused, this copy stores the notice text, hides its main window and shows
  // the notice modally, starting nothing else.
  if (!app.instance_guard.Take(app.pacing.instance_port, DataDirectory())) {
    (void)WriteSetting(Setting::kWindowMessage, Gbk(settings_text::kSecondInstanceMessage));
    ui.SetWindowVisible(kMainWindow, false);
    (void)ui.Open(kNoticeWindow, OpenMode::kModal);
    return;
  }
  // Only now: a second copy must not take files from under the one that runs.
  RemoveLeftoverFiles(DataDirectory(), app.audio_folder);
  app.session.payments.RestoreDay();
  // An empty forward line gives the bare program name.
  app.platform.tray.AddTrayIcon(TrayTooltip({}));
  BeginForwarding(app);
  // The workers capture a pointer to the context, which they use after this function returns.
  AppContext* shared = &app;
  // Taken here, on the interface thread: a restart asked for at once must not be mistaken by
  // the welcome for the one that started this run.
  const bool restarted = TakeRestartHandOver();
  (void)app.workers().Start(WorkerKind::kWelcome, [shared, restarted](std::stop_token stop) {
    WelcomeWorker(*shared, stop, restarted);
  });
  (void)app.workers().Start(WorkerKind::kStartup,
                            [shared](std::stop_token stop) { StartupWorker(*shared, stop); });
  // Registration works only on the interface thread; a failed one stores 0, which the hot-key
  // handler ignores.
  app.state.show_hot_key = app.platform.hot_keys.RegisterHotKey(kShowKey);
  app.state.hide_hot_key = app.platform.hot_keys.RegisterHotKey(kHideKey);
  ui.SetCursor(mw::kQrPicture, Cursor::kHand);
}

}  // namespace

std::string TrayTooltip(std::string_view forward_line) {
  std::string tooltip = "岚铃--BY:栖木"_gbk;
  if (!forward_line.empty()) tooltip.append("\n").append(forward_line);
  return tooltip;
}

std::string WelcomeText(std::string_view shop, bool restarted) {
  // After a restart the shop name is not used.
  if (restarted) return "系统重启成功，请扫描登录微信"_gbk;
  return "欢迎使用"_gbk + std::string(shop) + "岚铃；请扫描登录微信！"_gbk;
}

bool TakeRestartHandOver() {
  const bool restarted = ReadSetting(Setting::kRestart, settings_text::kRestartDefault) == "1";
  // Written only when it was "1", so a normal start leaves the key untouched.
  if (restarted) (void)WriteSetting(Setting::kRestart, "0");
  return restarted;
}

void WelcomeWorker(AppContext& app, std::stop_token stop, bool restarted) {
  const std::string shop = ReadSetting(Setting::kShopName, "");
  // A stop requested during the settings read skips the speech.
  if (stop.stop_requested()) return;
  // The voice setting gates the restart sentence as well as the welcome.
  if (ReadSetting(Setting::kWelcomeVoice, settings_text::kWelcomeVoiceDefault) == "1") {
    app.speech.SpeakText(WelcomeText(shop, restarted), kSpeaker);
  }
}

void RegisterStartupHandlers(AppContext& app) {
  WindowLayer& ui = app.ui();
  AppContext* shared = &app;
  ui.On({kMainWindow, ""}, Event::kCreated,
        [shared](const EventArgs&) { MainWindowCreated(*shared); });
  ui.On({kMainWindow, ""}, Event::kFirstActivation,
        [shared](const EventArgs&) { MainWindowFirstActivation(*shared); });

  ui.On(mw::kMinimiseButton, Event::kClick,
        [&ui](const EventArgs&) { ui.SetMinimised(kMainWindow, true); });
  ui.On(mw::kFeedbackButton, Event::kClick, [&ui](const EventArgs&) {
    // Disabled while the feedback window is open, so the button cannot open it a second time.
    ui.SetEnabled(mw::kFeedbackButton, false);
    (void)ui.Open(kFeedbackWindow, OpenMode::kModeless);
  });
  ui.On(mw::kSponsorButton, Event::kClick,
        [&ui](const EventArgs&) { (void)ui.Open(kSponsorWindow, OpenMode::kModeless); });
  ui.On(sponsor_window::kCloseButton, Event::kClick,
        [&ui](const EventArgs&) { ui.Close(kSponsorWindow); });

  ui.On(dw::kAgreeBox, Event::kClick,
        [&ui](const EventArgs&) { ui.SetEnabled(dw::kStartButton, ui.IsChecked(dw::kAgreeBox)); });
  ui.On(dw::kStartButton, Event::kClick, [shared](const EventArgs&) { AcceptDisclaimer(*shared); });
  // Nothing is written: the next start shows the disclaimer again.
  ui.On(dw::kCloseButton, Event::kClick,
        [shared](const EventArgs&) { shared->platform.process.Exit(); });
  // Esc is no way past the gate.
  ui.On({kDisclaimerWindow, ""}, Event::kCloseQuery,
        [shared](const EventArgs&) { shared->platform.process.Exit(); });
}

}  // namespace lanling
