#include "session/sync_worker.h"

#include <vector>

#include "session/drop_handling.h"
#include "support/runtime/payment_gate.h"

namespace lanling {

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
      SyncResult sync;
      {
        // An exit waits for this pass to end before it stops the worker: fetched news is handled
        // to the last payment. The pass ends before the drop handling, whose notice waits for
        // the owner and must not hold an exit back.
        const PaymentGate::Pass pass = SyncPaymentGate().Enter();
        if (!pass) return;
        sync = context.session.Sync(messages);
        // The server will not send a fetched reply again: once the program is on its way out,
        // the rest of it is still listed and recorded, only without the voice, which is what
        // takes time (and what a stop cuts off).
        for (const WebMessage& message : messages) {
          const bool ending = stop.stop_requested() || SyncPaymentGate().closed();
          HandlePaymentMessage(message, context.payments,
                               ending ? PaymentVoice::kSilent : PaymentVoice::kAsSwitched);
        }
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
