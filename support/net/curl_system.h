// Where curl transfers meet the system: the trust store, the sockets curl opens, and the per-thread
// keeping of connections. curl_system_posix.cpp uses OpenSSL's store; curl_system_win.cpp gives
// Schannel a CA file.
#pragma once

#include <curl/curl.h>

#include <string>

namespace lanling::curl::platform {

// Verifies peers against the system's CA certificates plus those of the PEM file `extra_ca`
// (empty: the system's alone). `extra_ca` must outlive the transfer.
[[nodiscard]] bool SetTrust(CURL* easy, const std::string& extra_ca);

// The local or the peer port of a connected socket, -1 when unknown.
[[nodiscard]] int LocalPort(curl_socket_t socket);
[[nodiscard]] int PeerPort(curl_socket_t socket);

// True when bytes (or the peer's close) wait to be read on `socket`, without waiting.
[[nodiscard]] bool HasPendingInput(curl_socket_t socket);

[[nodiscard]] int CloseSocket(curl_socket_t socket);

// The calling thread's one object of this kind: made by `make` on first use, ended by `end` when
// the thread ends.
[[nodiscard]] void* ThreadObject(void* (*make)(), void (*end)(void*));

}  // namespace lanling::curl::platform
