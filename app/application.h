// One call that routes every event of the program's windows to its handler. Program makes it
// once it has built the session's context, the voice and the platform ports, before the shell
// opens MainWindow.
#pragma once

#include "app/app_context.h"

namespace lanling {

void RegisterApplication(AppContext& app);

}  // namespace lanling
