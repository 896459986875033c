// A throw-away certificate authority and one server certificate for 127.0.0.1 / localhost.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/runtime/c_handle.h"

namespace lanling::standin {

using X509Ptr = CHandle<X509, X509_free>;
using KeyPtr = CHandle<EVP_PKEY, EVP_PKEY_free>;

struct TlsMaterial {
  X509Ptr ca_cert;
  KeyPtr ca_key;
  X509Ptr server_cert;  // SAN IP:127.0.0.1, DNS:localhost, signed by ca_cert
  KeyPtr server_key;
};

[[nodiscard]] std::optional<TlsMaterial> MakeTlsMaterial();
[[nodiscard]] std::string CertificatePem(X509* cert);
// Writes the CA certificate as PEM; false when the file cannot be written.
[[nodiscard]] bool WriteCaPem(const TlsMaterial& material, const std::filesystem::path& path);

}  // namespace lanling::standin
