#include <pthread.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <windows.h>
#include <wincrypt.h>  // needs windows.h first
// clang-format on

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

#include "support/net/curl_system.h"

namespace lanling::curl::platform {
namespace {

// The system's root certificates as PEM text, read from its ROOT store.
std::string SystemRootsPem() {
  std::string pem;
  const HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return pem;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    DWORD size = 0;
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                              nullptr, &size)) {
      continue;
    }
    std::string text(size, '\0');
    if (CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                             text.data(), &size)) {
      text.resize(size);
      pem += text;
    }
  }
  CertCloseStore(store, 0);
  return pem;
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// Schannel takes one CA file and trusts nothing else once it has one, so an extra CA comes
// together with the system's roots in a file of our own. Built once per extra file and version
// of it; the name is UTF-8, which curl reads as such on Windows.
std::string CombinedCaFile(const std::string& extra_ca) {
  static std::mutex mutex;
  static std::string built_for;
  static std::string combined;

  const std::filesystem::path extra(std::u8string(extra_ca.begin(), extra_ca.end()));
  std::string key = extra_ca;
  std::error_code error;
  const auto written = std::filesystem::last_write_time(extra, error);
  if (!error) key += "\n" + std::to_string(written.time_since_epoch().count());

  const std::lock_guard lock(mutex);
  if (!combined.empty() && key == built_for) return combined;
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return {};
  const std::filesystem::path file =
      std::filesystem::path(temp) /
      (L"lanling-ca-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
       std::to_wstring(std::hash<std::string>{}(key)) + L".pem");
  std::string text = SystemRootsPem();
  // A file that cannot be read adds nothing: it never weakens verification.
  text += "\n" + ReadWhole(extra);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return {};
  }
  const std::u8string name = file.u8string();
  combined.assign(name.begin(), name.end());
  built_for = std::move(key);
  return combined;
}

int PortOf(int(WSAAPI* query)(SOCKET, sockaddr*, int*), curl_socket_t socket) {
  sockaddr_storage address{};
  int length = sizeof address;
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
  // With no CA file Schannel verifies against the system's own store.
  std::string ca_file;
  if (!extra_ca.empty()) {
    ca_file = CombinedCaFile(extra_ca);
    if (ca_file.empty()) return false;
  }
  // No CURLOPT_CAPATH: Schannel has no CA folder and refuses the option (even a null one).
  return curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.empty() ? nullptr : ca_file.c_str()) ==
         CURLE_OK;
}

int LocalPort(curl_socket_t socket) { return PortOf(getsockname, socket); }
int PeerPort(curl_socket_t socket) { return PortOf(getpeername, socket); }

bool HasPendingInput(curl_socket_t socket) {
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  return WSAPoll(&entry, 1, 0) > 0;
}

int CloseSocket(curl_socket_t socket) { return closesocket(socket); }

// A pthread key rather than a thread_local object: mingw's emulated TLS frees a thread-local's
// storage before that object's destructor runs at thread exit.
void* ThreadObject(void* (*make)(), void (*end)(void*)) {
  static pthread_key_t key;
  static void (*ender)(void*) = nullptr;
  static std::once_flag once;
  std::call_once(once, [end] {
    ender = end;
    pthread_key_create(&key, [](void* object) { ender(object); });
  });
  void* object = pthread_getspecific(key);
  if (object == nullptr) {
    object = make();
    pthread_setspecific(key, object);
  }
  return object;
}

}  // namespace lanling::curl::platform
