#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "support/net/curl_system.h"
#include "support/runtime/c_handle.h"

namespace lanling::curl::platform {
namespace {

using StoreHandle = std::unique_ptr<X509_STORE, CDeleter<X509_STORE_free>>;

// The system's CA certificates plus the installation's extra CA file. OpenSSL 3 spends 20-30 ms of
// CPU parsing the system bundle, more than the rest of a loopback request, so the store is built
// once and shared by every handshake (OpenSSL stores are safe to share between threads); a
// different extra file, or the same file rewritten, builds it afresh.
X509_STORE* SharedTrustStore(CURL* easy, const char* extra_ca) {
  static std::mutex mutex;
  static std::string built_for;
  static StoreHandle store;

  std::string key = extra_ca;
  std::error_code error;
  if (!key.empty()) {
    const auto written = std::filesystem::last_write_time(extra_ca, error);
    if (!error) key += "\n" + std::to_string(written.time_since_epoch().count());
  }
  const std::lock_guard lock(mutex);
  if (!store || key != built_for) {
    StoreHandle fresh(X509_STORE_new());
    if (!fresh) return nullptr;
    // The places curl itself would have loaded the system's certificates from.
    char* system_file = nullptr;
    char* system_dir = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_file);
    curl_easy_getinfo(easy, CURLINFO_CAPATH, &system_dir);
    // The bundle file is read whole, here. The folder is only a fallback: it is looked up lazily
    // during handshakes, which would write to the store while other threads read it.
    const bool bundle_loaded =
        system_file != nullptr && X509_STORE_load_file(fresh.get(), system_file) == 1;
    if (!bundle_loaded && system_dir != nullptr) X509_STORE_load_path(fresh.get(), system_dir);
    if (*extra_ca != '\0') X509_STORE_load_file(fresh.get(), extra_ca);
    // OpenSSL fills each certificate's extension cache on first use, writing to a certificate
    // that other threads' handshakes may be reading; filling it now leaves only reads later.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(fresh.get());
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      if (cert != nullptr) (void)X509_check_purpose(cert, -1, 0);
    }
    store = std::move(fresh);
    built_for = std::move(key);
  }
  X509_STORE_up_ref(store.get());
  return store.get();
}

// Puts the shared store in place of the empty one curl left (it was told to load nothing).
CURLcode UseSharedTrustStore(CURL* easy, void* ssl_ctx, void* extra_ca) {
  X509_STORE* store = SharedTrustStore(easy, static_cast<const char*>(extra_ca));
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);  // takes the reference
  return CURLE_OK;
}

int PortOf(int (*query)(int, sockaddr*, socklen_t*), curl_socket_t socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (query(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

}  // namespace

bool SetTrust(CURL* easy, const std::string& extra_ca) {
  return curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr)) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr)) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &UseSharedTrustStore) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, extra_ca.c_str()) == CURLE_OK;
}

int LocalPort(curl_socket_t socket) { return PortOf(getsockname, socket); }
int PeerPort(curl_socket_t socket) { return PortOf(getpeername, socket); }

bool HasPendingInput(curl_socket_t socket) {
  pollfd entry{socket, POLLIN, 0};
  return poll(&entry, 1, 0) > 0;
}

int CloseSocket(curl_socket_t socket) { return close(socket); }

void* ThreadObject(void* (*make)(), void (*end)(void*)) {
  struct Holder {
    void* object = nullptr;
    void (*end)(void*) = nullptr;
    ~Holder() {
      if (object != nullptr) end(object);
    }
  };
  thread_local Holder holder;
  if (holder.object == nullptr) {
    holder.object = make();
    holder.end = end;
  }
  return holder.object;
}

}  // namespace lanling::curl::platform
