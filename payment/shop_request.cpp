/*
 * Builds the address and limits of every request to the shop's server.
 */
#include "payment/shop_request.h"

#include <utility>

#include "support/text/text.h"

namespace lanling {

std::string ShopServerUrl(std::string_view address) {
  std::string url = Trim(address);
  return FindText(url, "://") == 0 ? "http://" + url : url;
}

curl::Request ShopServerRequest(std::string url, std::stop_token stop) {
  curl::Request request;
  request.url = std::move(url);
  request.follow_redirects = false;
  request.reply_cap = 64 << 10;
  request.connect_timeout_ms = 10'000;
  request.idle_timeout_ms = 20'000;
  request.stop = std::move(stop);
  return request;
}

}  // namespace lanling
