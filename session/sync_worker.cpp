#include "session/sync_worker.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "session/drop_handling.h"
#include "session/sync_steps.h"
#include "support/runtime/payment_gate.h"
#include "support/runtime/process_flags.h"
#include "support/runtime/stop_wait.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

// A check that came back without a retcode (no network, an error page) is repeated after a pause
// that doubles up to a few seconds; an answered check is repeated at once, as the long poll of
// the push host already sets the pace.
constexpr std::chrono::milliseconds kFirstRetryPause{1000};
constexpr std::chrono::milliseconds kLongestRetryPause{4000};

}  // namespace

void SyncWorker(SessionContext& context, std::stop_token stop) {
  int new_messages = 0;
  std::vector<WebMessage> messages;
  std::chrono::milliseconds retry_pause = kFirstRetryPause;

  while (!stop.stop_requested()) {
    const int alive = context.session.SyncCheck(new_messages);
    if (stop.stop_requested()) return;

    if (alive == 0) {
      context.ui.SetText(main_window::kTitle,
                         main_window::TitleText(main_window::TitleState::kRestarting));
      // A restart the user asked for is already on its way out; it needs no notice.
      if (RestartInProgress.load() != 0) return;
      RestartAfterNotice.store(1);
      NotSignedIn.store(1);
      SessionOnline.store(0);
      HandleDrop(context, stop);
      return;
    }

    if (new_messages == 1) {
      // An exit waits for this pass to end before it stops the worker: fetched news is handled
      // to the last payment.
      const PaymentGate::Pass pass = SyncPaymentGate().Enter();
      if (!pass) return;
      context.session.Sync(messages);
      for (const WebMessage& message : messages) {
        if (stop.stop_requested()) return;
        HandlePaymentMessage(message, context.payments);
      }
    }

    if (LastSyncCheckAnswered()) {
      retry_pause = kFirstRetryPause;
    } else {
      if (!WaitFor(stop, retry_pause)) return;
      retry_pause = std::min(retry_pause * 2, kLongestRetryPause);
    }
  }
}

}  // namespace lanling
