/*
 * Registers the main window's two on/off switches. Each switch's click handlers capture its three
 * controls by value and call Turn, which shows one picture, hides the other and colours the
 * caption.
 */
#include "app/switch_handlers.h"

#include "ui/main_window.h"

namespace lanling {
namespace {

struct SwitchControls {
  ControlId on;
  ControlId off;
  ControlId caption;
};

void Turn(WindowLayer& layer, const SwitchControls& controls, bool on) {
  layer.SetVisible(controls.on, on);
  layer.SetVisible(controls.off, !on);
  layer.SetTextColor(controls.caption, on ? kTeal : kGrey);
}

void RegisterSwitch(WindowLayer& layer, const SwitchControls& controls) {
  // Clicking the shown "on" picture turns the switch off, and clicking "off" turns it on.
  layer.On(controls.on, Event::kClick,
           [&layer, controls](const EventArgs&) { Turn(layer, controls, false); });
  layer.On(controls.off, Event::kClick,
           [&layer, controls](const EventArgs&) { Turn(layer, controls, true); });
}

}  // namespace

void RegisterSwitchHandlers(WindowLayer& layer) {
  RegisterSwitch(layer,
                 {main_window::kVoiceOn, main_window::kVoiceOff, main_window::kVoiceCaption});
  RegisterSwitch(layer,
                 {main_window::kRecordOn, main_window::kRecordOff, main_window::kRecordCaption});
}

}  // namespace lanling
