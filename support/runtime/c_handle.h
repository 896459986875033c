// Ownership of C library handles: std::unique_ptr<T, CDeleter<free_function>>.
#pragma once

#include <memory>

namespace lanling {

template <auto Free>
struct CDeleter {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

template <typename T, auto Free>
using CHandle = std::unique_ptr<T, CDeleter<Free>>;

}  // namespace lanling
