// The connections under the stand-in's requests: how each one is read and served, and how faults
// break the wire itself.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>

namespace lanling::standin {

// The request target as the client sent it, filed among the request's headers by the serving
// path below (the server library only keeps its own rewritten copy).
inline constexpr const char* kRawTargetHeader = "LANLING_RAW_TARGET";
// A serial number unique to each request that got past the request line and headers.
inline constexpr const char* kRequestIdHeader = "LANLING_REQUEST_ID";

// A server that reads each connection's request line itself before the server library parses
// it, so that every target a real web server accepts gets through: a second "?" in the query
// (legal in RFC 3986, refused by the library) reaches the handlers as "%3F", and the raw target
// is kept. With `keep_alive` a connection stays for further requests until it sits idle for
// `keep_alive_idle_ms` (stopping never waits on an idle one); otherwise it serves one request, so
// that a fault always meets a fresh connection. `cert`/`key` null: plain HTTP.
[[nodiscard]] std::unique_ptr<httplib::Server> MakeServer(X509* cert, EVP_PKEY* key,
                                                          bool keep_alive, int keep_alive_idle_ms);

// The request line with every "?" after the first one of its target written as "%3F".
[[nodiscard]] std::string EscapeExtraQuestionMarks(std::string_view request_line);

// The socket under a request; -1 when it cannot be found.
[[nodiscard]] int SocketOf(const httplib::Request& req);

// Shuts the connection; the server library's own writes then fail and it closes the socket.
// With `reset` the close sends RST instead of FIN.
void KillConnection(int fd, bool reset);

}  // namespace lanling::standin
