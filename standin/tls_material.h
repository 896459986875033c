// A throw-away certificate authority and one server certificate for 127.0.0.1 / localhost.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lanling::standin {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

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
