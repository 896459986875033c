// lanling: the payment monitor on the desktop.
#include <QApplication>
#include <QTimer>

#include "app/app_context.h"
#include "app/application.h"
#include "app/qt/asset_library.h"
#include "app/qt/shell.h"
#include "app/restart_control.h"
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

int main(int argc, char** argv) {
  using namespace lanling;
  QApplication qt(argc, argv);
  // The main window is hidden to the tray and brought back; only an exit path ends the run.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(gui::TableFont({}, -12, false));

  const InstallationSettings installation = LoadInstallationSettings();
  SetExtraCaFile(ExtraCaPath(installation).string());

  WindowLayer layer(ProgramWindows());
  gui::Shell shell(layer);
  WebSession session(SessionHosts::From(installation));
  LoginData login;
  // The kept parts of the shop's voice sit beside sz.ini, so they outlive a restart.
  SpeechClient speech(installation, shell.Player(), TempDirectory(), SpeechClient::Clock::now,
                      LocalVoiceSettings{DataDirectory() / kVoiceCacheFolder});
  PaymentLog log(layer);
  Forwarding forwarding(layer, Workers());
  PaymentPipeline pipeline(layer, log, speech, &forwarding);
  SessionContext session_context{layer, session, login, Workers(), pipeline, {}};
  SystemProcessEnd process;
  AppContext app{session_context,
                 speech,
                 Platform{shell, shell, shell, shell, shell, process},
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
  QTimer::singleShot(0, &shell, [&layer] {
    layer.Fire({kMainWindow, {}}, Event::kFirstActivation);
  });
  const int code = QApplication::exec();
  Workers().StopAll();
  return code;
}
