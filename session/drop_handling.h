// What the program does when the server ends the session: the main window shows the drop, the
// next notice text is left in sz.ini and the restart notice takes over.
#pragma once

#include <stop_token>
#include <string>

#include "session/session_context.h"

namespace lanling {

// Marks the main window as dropped, writes the drop message for the notice window and opens the
// restart notice modally; returns when that window closes or `stop` is requested.
void HandleDrop(SessionContext& context, std::stop_token stop);

// The server ended the session: the title says so and the drop handling takes over, unless a
// restart the user asked for is under way. Then the drop waits for it: a restart makes it moot,
// and a cancelled re-login question raises it (RaiseDropAfterCancel).
void EndSession(SessionContext& context, std::stop_token stop);

// After the re-login question was cancelled: a drop that came while it was open gets its notice
// now, from a worker in the sync worker's slot (the sync worker itself ended with the session).
void RaiseDropAfterCancel(SessionContext& context);

// The status badge after a drop: a 15 x 15 PNG, a white cross on a red rounded square. Drawn once
// and kept for the run.
[[nodiscard]] const std::string& DropBadgeImage();

}  // namespace lanling
