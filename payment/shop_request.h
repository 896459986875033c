// Requests to the shop's own server, alike for every way a payment is forwarded there.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "support/net/curl_transfer.h"

namespace lanling {

// The address the owner set, trimmed, with "http://" where it names no scheme.
[[nodiscard]] std::string ShopServerUrl(std::string_view address);

// A request to `url` that gives up in time: the server answers from a database lookup or insert,
// seconds at most, and the heartbeat comes every 30 s. Its reply is small, and it is not
// redirected.
[[nodiscard]] curl::Request ShopServerRequest(std::string url, std::stop_token stop);

}  // namespace lanling
