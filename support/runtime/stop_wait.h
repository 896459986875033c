// Waits of worker threads. Every wait watches the worker's stop token, so that stopping a worker
// never has to sit out the rest of a pause.
#pragma once

#include <chrono>
#include <stop_token>

namespace lanling {

// Waits `duration` unless a stop is requested first. True when the whole time passed, false when
// the wait ended (or never began) because of a stop request.
bool WaitFor(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace lanling
