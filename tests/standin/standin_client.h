// A plain HTTP(S) client for talking to the stand-in the way any outside program would.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>

#include "standin/standin.h"
#include "tests/testing/fast_standin.h"

namespace lanling::testing {

inline std::unique_ptr<httplib::Client> ClientFor(const standin::Standin& standin,
                                                  standin::HostRole role) {
  const std::string scheme = standin::IsHttps(role) ? "https://" : "http://";
  auto client = std::make_unique<httplib::Client>(scheme + standin.Host(role));
  if (standin::IsHttps(role)) {
    client->set_ca_cert_path(standin.CaFile().c_str());
    client->enable_server_certificate_verification(true);
  }
  client->set_read_timeout(std::chrono::seconds(30));
  return client;
}

inline httplib::Result Get(const standin::Standin& standin, standin::HostRole role,
                           const std::string& target, const httplib::Headers& headers = {}) {
  return ClientFor(standin, role)->Get(target, headers);
}

inline httplib::Result Post(const standin::Standin& standin, standin::HostRole role,
                            const std::string& target, const std::string& body,
                            const char* content_type = "application/json;charset=UTF-8") {
  return ClientFor(standin, role)->Post(target, body, content_type);
}

inline standin::Options FastOptions() { return FastStandinOptions(); }

}  // namespace lanling::testing
