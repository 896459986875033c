#include "session/sync_worker.h"

namespace lanling {

void SyncWorker(SessionContext& context, std::stop_token stop) {
  (void)context;
  (void)stop;
}

}  // namespace lanling
