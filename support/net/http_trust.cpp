/*
 * Keeps one process-wide extra CA path behind a mutex; the setter replaces it and the getter
 * returns a copy taken under the same lock.
 */
#include "support/net/http_trust.h"

#include <mutex>
#include <utility>

namespace lanling {
namespace {

std::mutex& TrustMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& ExtraCaPath() {
  static std::string path;
  return path;
}

}  // namespace

void SetExtraCaFile(std::string path) {
  const std::lock_guard lock(TrustMutex());
  ExtraCaPath() = std::move(path);
}

std::string ExtraCaFile() {
  const std::lock_guard lock(TrustMutex());
  return ExtraCaPath();
}

}  // namespace lanling
