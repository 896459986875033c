// Acting on the connection under a request, for faults that break the wire itself.
#pragma once

#include <httplib.h>

namespace lanling::standin {

// The socket under a request; -1 when it cannot be found.
[[nodiscard]] int SocketOf(const httplib::Request& req);

// Shuts the connection; the server library's own writes then fail and it closes the socket.
// With `reset` the close sends RST instead of FIN.
void KillConnection(int fd, bool reset);

}  // namespace lanling::standin
