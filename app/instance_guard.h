// The single-instance guard: a running program listens on a local TCP port and holds its data
// folder's lock; a new one that cannot take both knows it is not alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "support/settings/program_paths.h"

namespace lanling {

// True when something accepts a connection on 127.0.0.1:`port` within `timeout`. Any failure
// (nothing listening, port blocked) counts as no other instance.
[[nodiscard]] bool AnotherInstanceListens(
    int port, std::chrono::milliseconds timeout = std::chrono::seconds(2));

// The listener of this instance. Connections that arrive are left alone: they only make a later
// probe succeed. The socket is not inherited by programs we start, so a restart launcher never
// keeps the port in our name.
class InstanceListener final {
 public:
  InstanceListener() = default;
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // False when the port could not be taken: another instance holds it. The system lets one
  // socket listen on a port, so of two programs that try at once exactly one gets it.
  [[nodiscard]] bool Listen(int port);
  [[nodiscard]] bool listening() const { return fd_ != -1; }

 private:
  std::intptr_t fd_ = -1;  // a descriptor, or a Winsock SOCKET
};

// This process's claim to run alone, taken once at start: the guard port, and the data folder
// for two instances told different ports but given one folder.
class InstanceGuard final {
 public:
  // False when another instance holds the port or the folder; then this one holds neither.
  [[nodiscard]] bool Take(int port, const std::filesystem::path& data_folder);

 private:
  InstanceListener listener_;
  DataFolderLock folder_lock_;
};

}  // namespace lanling
