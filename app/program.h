// The program between a shell and the service: its settings, the session, the voice, the record
// and forwarding, built and wired the same way under every shell. The shell owns the windows,
// the player and the desktop ports, and outlives this.
#pragma once

#include "app/app_context.h"
#include "app/platform.h"
#include "app/restart_control.h"
#include "payment/forwarding.h"
#include "payment/payment_log.h"
#include "payment/payment_pipeline.h"
#include "payment/speech.h"
#include "session/session_context.h"
#include "session/web_session.h"
#include "support/settings/installation_settings.h"

namespace lanling {

class Program final {
 public:
  // `desktop` is the shell's tray, hot keys, URL opener, screen grabber and file chooser in one.
  template <typename Desktop>
  Program(WindowLayer& layer, MediaPlayer& player, Desktop& desktop)
      : Program(layer, player, desktop, desktop, desktop, desktop, desktop) {}
  Program(WindowLayer& layer, MediaPlayer& player, TrayIcon& tray, HotKeys& hot_keys,
          UrlOpener& urls, ScreenGrabber& screen, FileChooser& files);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

 private:
  InstallationSettings installation_;
  WebSession session_;
  LoginData login_;
  SpeechClient speech_;
  PaymentLog log_;
  Forwarding forwarding_;
  PaymentPipeline pipeline_;
  SessionContext session_context_;
  SystemProcessEnd process_;
  AppContext app_;
};

}  // namespace lanling
