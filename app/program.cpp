/*
 * Builds the program's parts in member declaration order, each from those declared above it, and
 * then registers the finished context. process_ is declared before app_, so the Platform handed to
 * app_ refers to an object that already exists.
 */
#include "app/program.h"

#include "app/application.h"
#include "support/net/http_trust.h"
#include "support/runtime/worker_slot.h"
#include "support/settings/program_paths.h"

namespace lanling {
namespace {

// Runs first, as the initializer of installation_, so the extra CA file is in place before the
// session or the voice can make a request.
InstallationSettings TrustedInstallation() {
  InstallationSettings installation = LoadInstallationSettings();
  SetExtraCaFile(Utf8FromPath(ExtraCaPath(installation)));
  return installation;
}

}  // namespace

Program::Program(WindowLayer& layer, MediaPlayer& player, TrayIcon& tray, HotKeys& hot_keys,
                 UrlOpener& urls, ScreenGrabber& screen, FileChooser& files)
    : installation_(TrustedInstallation()),
      session_(SessionHosts::From(installation_)),
      // The kept parts of the shop's voice sit beside sz.ini, so they outlive a restart.
      speech_(installation_, player, TempDirectory(), SpeechClient::Clock::now,
              LocalVoiceSettings{DataDirectory() / PathFromUtf8(kVoiceCacheFolder)}),
      log_(layer),
      forwarding_(layer, Workers()),
      pipeline_(layer, log_, speech_, &forwarding_),
      session_context_{layer, session_, login_, Workers(), pipeline_, {}},
      app_{session_context_,
           speech_,
           Platform{tray, hot_keys, urls, screen, files, process_},
           installation_,
           PacingFromEnvironment(),
           {},
           {},
           TempDirectory(),
           &forwarding_} {
  // Comes only after every member exists, because the handlers it registers reach all of them
  // through app_.
  RegisterApplication(app_);
}

}  // namespace lanling
