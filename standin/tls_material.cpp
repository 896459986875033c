#include "standin/tls_material.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>

namespace lanling::standin {
namespace {

// Null when EVP_EC_gen fails; MakeTlsMaterial checks both keys before it uses them.
KeyPtr MakeKey() { return KeyPtr(EVP_EC_gen("P-256")); }

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both set so that the "hash" and "keyid:always" values can be worked out
  // from them.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  CHandle<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

X509Ptr MakeCert(const char* common_name, long serial, EVP_PKEY* key, X509* issuer,
                 EVP_PKEY* issuer_key) {
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // A day back absorbs clock skew between the stand-in and the program's machine.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
  // The public key is set before any extension is added, because the subject key identifier "hash"
  // is taken from it.
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("lanling stand-in"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Without an issuer the certificate signs itself: its issuer name is its own subject, and the
  // extension context uses it as signer.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;
  const bool is_ca = issuer == nullptr;
  bool ok = AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // keyid:always needs the issuer's subject key identifier, which the CA certificate receives in
    // the branch above, so the CA must be made first.
    ok = ok && AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

}  // namespace

std::optional<TlsMaterial> MakeTlsMaterial() {
  TlsMaterial m;
  m.ca_key = MakeKey();
  m.server_key = MakeKey();
  if (!m.ca_key || !m.server_key) return std::nullopt;
  m.ca_cert = MakeCert("lanling stand-in CA", 1, m.ca_key.get(), nullptr, m.ca_key.get());
  if (!m.ca_cert) return std::nullopt;
  m.server_cert = MakeCert("127.0.0.1", 2, m.server_key.get(), m.ca_cert.get(), m.ca_key.get());
  if (!m.server_cert) return std::nullopt;
  return m;
}

std::string CertificatePem(X509* cert) {
  CHandle<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The memory belongs to the BIO, so it is copied before the BIO is freed; an empty string means
  // failure.
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

bool WriteCaPem(const TlsMaterial& material, const std::filesystem::path& path) {
  const std::string pem = CertificatePem(material.ca_cert.get());
  if (pem.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << pem;
  // A file that could not be opened leaves the stream failed, so the flush result is false then
  // too.
  return static_cast<bool>(out.flush());
}

}  // namespace lanling::standin
