#include "session/sync_worker.h"

#include <vector>

#include "session/drop_handling.h"
#include "support/runtime/payment_gate.h"
#include "support/runtime/process_flags.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

// The server ended the session: the title says so and, unless a restart the user asked for is
// already on its way out, the drop handling takes over.
void EndSession(SessionContext& context, std::stop_token stop) {
  context.ui.SetText(main_window::kTitle,
                     main_window::TitleText(main_window::TitleState::kRestarting));
  if (RestartInProgress.load() != 0) return;
  RestartAfterNotice.store(1);
  NotSignedIn.store(1);
  SessionOnline.store(0);
  HandleDrop(context, stop);
}

}  // namespace

void SyncWorker(SessionContext& context, std::stop_token stop, const SyncPacing& pacing) {
  int new_messages = 0;
  std::vector<WebMessage> messages;
  Backoff backoff(pacing.first_pause, pacing.pause_cap);

  while (!stop.stop_requested()) {
    const auto round_start = std::chrono::steady_clock::now();
    const SyncCheckResult check = context.session.SyncCheck(new_messages);
    if (stop.stop_requested()) return;
    if (check.session_ended) {
      EndSession(context, stop);
      return;
    }

    bool progress = check.retcode == 0;
    if (new_messages == 1) {
      // An exit waits for this pass to end before it stops the worker: fetched news is handled
      // to the last payment.
      const PaymentGate::Pass pass = SyncPaymentGate().Enter();
      if (!pass) return;
      const SyncResult sync = context.session.Sync(messages);
      for (const WebMessage& message : messages) {
        if (stop.stop_requested()) return;
        HandlePaymentMessage(message, context.payments);
      }
      if (stop.stop_requested()) return;
      if (sync.session_ended) {
        EndSession(context, stop);
        return;
      }
      // The same key again would bring the same answer to the next check at once.
      progress = sync.key_advanced;
    }

    if (progress) {
      backoff.Reset();
      continue;
    }
    if (!PaceRound(pacing.pause, stop, round_start, backoff.next())) return;
    backoff.Grow();
  }
}

}  // namespace lanling
