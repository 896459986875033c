// A clock for the payment log that stands still: noon of 2026-12-15 in China, so that no test
// crosses the shop's midnight by chance. A test moves it to cross one on purpose.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace lanling::testing {

inline constexpr std::int64_t kShopNoon = 1797307200;  // 2026-12-15 04:00:00 UTC
inline constexpr std::int64_t kDaySeconds = 86400;

class ShopClock final {
 public:
  std::int64_t operator()() const { return now_->load(); }
  void Set(std::int64_t unix_seconds) { now_->store(unix_seconds); }

 private:
  // Shared, so that the copy a log keeps follows the test's moves.
  std::shared_ptr<std::atomic<std::int64_t>> now_ =
      std::make_shared<std::atomic<std::int64_t>>(kShopNoon);
};

}  // namespace lanling::testing
