// The main window's "configuration file" button: writes the shop's default settings.
#pragma once

#include "ui/window_model.h"

namespace lanling {

// Writes the default values into sz.ini, then retires the button for the rest of the run and
// closes the gap it leaves below the two buttons under it.
void WriteDefaultSettings(WindowLayer& layer);

// Routes the button's click to WriteDefaultSettings.
void RegisterDefaultSettingsHandler(WindowLayer& layer);

}  // namespace lanling
