// The small handlers that only change windows: minimise, the feedback and sponsor buttons, the
// sponsor window's cross, and the disclaimer's tick and cross.
#pragma once

#include "app/desktop.h"
#include "ui/window_model.h"

namespace lanling {

// `desktop` must outlive the registration (the disclaimer's cross ends the program through it).
void RegisterWindowHandlers(WindowLayer& layer, Desktop& desktop);

}  // namespace lanling
