// The voice and record switches of the main window: each is a pair of pictures at one place,
// and a click on the visible one swaps them; the caption turns grey while the switch is off.
#pragma once

#include "ui/window_model.h"

namespace lanling {

void RegisterSwitchHandlers(WindowLayer& layer);

}  // namespace lanling
