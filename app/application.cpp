/*
 * Attaches every handler group to the context's window layer in one call. The switch and
 * default-settings groups take only the layer, the QR double click only the session and its login
 * pacing, and the rest the whole context.
 */
#include "app/application.h"

#include "app/default_settings.h"
#include "app/exit_control.h"
#include "app/feedback.h"
#include "app/network_watch.h"
#include "app/startup.h"
#include "app/switch_handlers.h"
#include "app/tray_control.h"
#include "app/version_check.h"
#include "session/qr_login.h"

namespace lanling {

void RegisterApplication(AppContext& app) {
  RegisterSwitchHandlers(app.ui());
  RegisterDefaultSettingsHandler(app.ui());
  RegisterQrDoubleClick(app.session, app.pacing.login);
  RegisterNetworkWatch(app);
  RegisterStartupHandlers(app);
  RegisterExitHandlers(app);
  RegisterTrayHandlers(app);
  RegisterVersionHandlers(app);
  RegisterFeedbackHandlers(app);
}

}  // namespace lanling
