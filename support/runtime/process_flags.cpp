/*
 * Defines the flags with their start values and restores exactly those values on reset, so a new
 * run begins as a fresh process would.
 */
#include "support/runtime/process_flags.h"

#include "support/runtime/payment_gate.h"

namespace lanling {

std::atomic<int> SessionOnline{0};
std::atomic<int> NotSignedIn{1};
std::atomic<int> CloseRequested{0};
std::atomic<int> RestartInProgress{0};
std::atomic<int> RestartAfterNotice{0};
std::atomic<int> DropAwaitingAnswer{0};

void ResetProcessFlags() {
  SessionOnline = 0;
  NotSignedIn = 1;
  CloseRequested = 0;
  RestartInProgress = 0;
  RestartAfterNotice = 0;
  DropAwaitingAnswer = 0;
  SyncPaymentGate().Reopen();
}

}  // namespace lanling
