#include "app/program.h"

#include "app/default_settings.h"
#include "app/switch_handlers.h"
#include "app/tray_control.h"
#include "app/window_handlers.h"
#include "payment/payment_log.h"
#include "payment/payment_pipeline.h"
#include "payment/speech.h"
#include "session/qr_login.h"
#include "session/session_context.h"
#include "session/web_session.h"
#include "support/net/http_trust.h"
#include "support/runtime/process_flags.h"
#include "support/runtime/worker_slot.h"
#include "support/settings/installation_settings.h"
#include "support/settings/program_paths.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {

struct Program::Parts {
  Parts(WindowLayer& ui, Desktop& shell)
      : layer(ui),
        desktop(shell),
        installation(LoadInstallationSettings()),
        session(SessionHosts::From(installation)),
        speech(installation, desktop.Player(), TempDirectory()),
        log(layer),
        pipeline(layer, log, speech),
        context{layer, session, login, Workers(), pipeline, {}} {}

  WindowLayer& layer;
  Desktop& desktop;
  InstallationSettings installation;
  WebSession session;
  LoginData login;
  SpeechClient speech;
  PaymentLog log;
  PaymentPipeline pipeline;
  SessionContext context;
  HotKeyIds hot_keys;
};

Program::Program(WindowLayer& layer, Desktop& desktop)
    : parts_(std::make_unique<Parts>(layer, desktop)) {
  SetExtraCaFile(parts_->installation.ca_file);
}

Program::~Program() { parts_->context.workers.StopAll(); }

void Program::Start() {
  Parts& p = *parts_;
  WindowLayer& layer = p.layer;
  ResetProcessFlags();

  // Leaving through the system or the cross ends the run at once; the confirmation and the
  // sign-out of the full close control replace these handlers where they are registered.
  const auto leave = [&p](const EventArgs&) {
    p.desktop.RemoveTrayIcon();
    p.desktop.Quit(0);
  };
  layer.On({kMainWindow, {}}, Event::kCloseQuery, leave);
  layer.On(main_window::kCloseButton, Event::kClick, leave);

  RegisterSwitchHandlers(layer);
  RegisterDefaultSettingsHandler(layer);
  RegisterWindowHandlers(layer, p.desktop);
  RegisterTrayHandlers(layer, p.desktop, p.hot_keys);
  RegisterQrDoubleClick(p.context);
  layer.On({kMainWindow, {}}, Event::kFirstActivation, [&p](const EventArgs&) {
    AddTrayAndHotKeys(p.layer, p.desktop, p.hot_keys);
    // The first code is fetched on the countdown's slot, which then counts it down: a refresh
    // stops the start-up worker, so it cannot run there.
    p.context.workers.Start(WorkerKind::kQrCountdown, [&p](std::stop_token stop) {
      RefreshLoginQr(p.context, stop);
      if (!stop.stop_requested()) (void)StartQrCountdown(p.context);
    });
  });
  layer.Open(kMainWindow, OpenMode::kModeless);
}

}  // namespace lanling
