// The process-wide flags of the restart and close control. Each is written by one thread and
// read by others, so they are atomics; the values are the integers 0 and 1.
#pragma once

#include <atomic>

namespace lanling {

extern std::atomic<int> SessionOnline;       // 1 once a login is confirmed, 0 after a drop
extern std::atomic<int> NotSignedIn;         // the inverse of SessionOnline, 1 at start
extern std::atomic<int> CloseRequested;      // the close button is waiting for the confirmation
extern std::atomic<int> RestartInProgress;   // a restart the user asked for is under way
extern std::atomic<int> RestartAfterNotice;  // the notice window restarts instead of exiting
// 1 while a drop waits for the re-login question's answer: a restart makes it moot, a cancel
// raises its notice.
extern std::atomic<int> DropAwaitingAnswer;

// Puts every flag back to its start value and reopens the payment gate (the main window's
// creation handler and tests).
void ResetProcessFlags();

}  // namespace lanling
