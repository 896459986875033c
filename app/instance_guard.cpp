/*
 * Claims the guard port and the data-folder lock together, keeping the folder lock only when both
 * succeed.
 */
#include "app/instance_guard.h"

#include <utility>

namespace lanling {

bool InstanceGuard::Take(int port, const std::filesystem::path& data_folder) {
  DataFolderLock folder_lock;
  if (!folder_lock.Take(data_folder) || !listener_.Listen(port)) return false;
  folder_lock_ = std::move(folder_lock);
  return true;
}

}  // namespace lanling
