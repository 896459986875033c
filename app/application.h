// One call that routes every event of the program's windows to its handler. The shell builds the
// window layer, the session's context, the voice and its platform ports, then calls this before
// it opens MainWindow.
#pragma once

#include "app/app_context.h"

namespace lanling {

void RegisterApplication(AppContext& app);

}  // namespace lanling
