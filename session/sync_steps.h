// What the sync worker learns about a sync check beyond its two results.
#pragma once

namespace lanling {

// True when the last WebSession::SyncCheck made on the calling thread got a reply that carried a
// retcode; false after a failed request, an error page or garbage (and before any check). The
// sync worker paces itself by it so that a dead network is not polled in a tight loop.
[[nodiscard]] bool LastSyncCheckAnswered();

}  // namespace lanling
