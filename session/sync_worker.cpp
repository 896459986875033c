#include "session/sync_worker.h"

#include <vector>

#include "session/drop_handling.h"
#include "support/runtime/payment_gate.h"

namespace lanling {
namespace {

constexpr long long kSignedOutElsewhere = 1100;

// A 1100 before any check of the session went through comes from a push host that does not
// know the session: the web host it signed in at decides which one does. Each other host where
// a check may go is asked once, as clients of the protocol find theirs; the first that answers 0
// stays the session's push host. False when none did (or a stop came): the session is over.
bool FindPushHost(SessionContext& context, std::stop_token stop, int& new_messages) {
  WebSession& session = context.session;
  const std::string tried = session.Get(&SessionFields::push_host);
  for (const std::string& host :
       SyncCheckHosts(session.hosts(), session.Get(&SessionFields::web_host))) {
    if (host == tried) continue;
    session.Set(&SessionFields::push_host, host);
    const SyncCheckResult check = session.SyncCheck(new_messages);
    if (stop.stop_requested()) return false;
    if (check.retcode == 0) return true;
  }
  session.Set(&SessionFields::push_host, tried);
  return false;
}

}  // namespace

void SyncWorker(SessionContext& context, std::stop_token stop, const SyncPacing& pacing) {
  int new_messages = 0;
  std::vector<WebMessage> messages;
  Backoff backoff(pacing.first_pause, pacing.pause_cap);
  bool host_answered = false;  // a check of this session went through

  while (!stop.stop_requested()) {
    const auto round_start = std::chrono::steady_clock::now();
    SyncCheckResult check = context.session.SyncCheck(new_messages);
    if (stop.stop_requested()) return;
    if (check.session_ended && check.retcode == kSignedOutElsewhere && !host_answered) {
      if (FindPushHost(context, stop, new_messages)) {
        check = SyncCheckResult{.session_ended = false, .retcode = 0};
      } else if (stop.stop_requested()) {
        return;
      }
    }
    if (check.session_ended) {
      EndSession(context, stop);
      return;
    }
    if (check.retcode == 0) host_answered = true;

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
