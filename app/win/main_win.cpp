// lanling.exe: the payment monitor on the Windows desktop.
#include <windows.h>

#include "app/app_context.h"
#include "app/application.h"
#include "app/restart_control.h"
#include "app/win/desktop_ports.h"
#include "app/win/mci_player.h"
#include "app/win/shell.h"
#include "payment/payment_log.h"
#include "payment/payment_pipeline.h"
#include "payment/speech.h"
#include "session/session_context.h"
#include "session/web_session.h"
#include "support/net/http_trust.h"
#include "support/runtime/worker_slot.h"
#include "support/settings/installation_settings.h"
#include "support/settings/program_paths.h"
#include "ui/window_definitions.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace lanling;
  const InstallationSettings installation = LoadInstallationSettings();
  SetExtraCaFile(Utf8FromPath(ExtraCaPath(installation)));

  WindowLayer layer(ProgramWindows());
  win::Shell shell(layer);
  win::DesktopPorts desktop(layer);
  win::MciPlayer player;
  WebSession session(SessionHosts::From(installation));
  LoginData login;
  // The kept parts of the shop's voice sit beside sz.ini, so they outlive a restart.
  SpeechClient speech(installation, player, TempDirectory(), SpeechClient::Clock::now,
                      LocalVoiceSettings{DataDirectory() / PathFromUtf8(kVoiceCacheFolder)});
  PaymentLog log(layer);
  Forwarding forwarding(layer, Workers());
  PaymentPipeline pipeline(layer, log, speech, &forwarding);
  SessionContext session_context{layer, session, login, Workers(), pipeline, {}};
  SystemProcessEnd process;
  AppContext app{session_context,
                 speech,
                 Platform{desktop, desktop, desktop, desktop, desktop, process},
                 installation,
                 PacingFromEnvironment(),
                 {},
                 {},
                 TempDirectory(),
                 &forwarding};
  RegisterApplication(app);

  (void)layer.Open(kMainWindow, OpenMode::kModeless);
  // The first activation, in case the window became active while its creation still ran; the
  // layer lets only the first one through.
  desktop.RunLater([&layer] { layer.Fire({kMainWindow, {}}, Event::kFirstActivation); });
  const int code = shell.Run();
  Workers().StopAll();
  return code;
}
