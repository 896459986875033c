/*
 * Writes the shop's defaults into the settings, then disables, pauses on and hides the settings
 * button and lifts the two buttons below it; the button's click runs that routine.
 */
#include "app/default_settings.h"

#include <chrono>

#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "ui/main_window.h"

namespace lanling {

void WriteDefaultSettings(WindowLayer& layer) {
  namespace text = settings_text;
  WriteSetting(Setting::kDisclaimer, "0");
  WriteSetting(Setting::kHead, Gbk(text::kHeadDefault));
  WriteSetting(Setting::kTail, Gbk(text::kDefaultsButtonTail));
  WriteSetting(Setting::kShopName, "");
  WriteSetting(Setting::kRestart, "0");
  WriteSetting(Setting::kWelcomeVoice, "0");
  WriteSetting(Setting::kNetworkRestart, Gbk(text::kNetworkRestartDefault));

  // The pause shows the owner that the click was taken before the button goes away.
  layer.SetEnabled(main_window::kSettingsButton, false);
  (void)layer.Wait(std::chrono::milliseconds(1000));
  layer.Hide(main_window::kSettingsButton);

  // The fixed tops the feedback and re-login buttons move up to once the settings button is gone.
  constexpr int kFeedbackTop = 197;
  constexpr int kReloginTop = 230;
  layer.MoveTop(main_window::kFeedbackButton, kFeedbackTop);
  layer.MoveTop(main_window::kReloginButton, kReloginTop);
}

void RegisterDefaultSettingsHandler(WindowLayer& layer) {
  // The handler keeps a reference to the layer, so the layer has to live as long as the click can
  // still arrive.
  layer.On(main_window::kSettingsButton, Event::kClick,
           [&layer](const EventArgs&) { WriteDefaultSettings(layer); });
}

}  // namespace lanling
