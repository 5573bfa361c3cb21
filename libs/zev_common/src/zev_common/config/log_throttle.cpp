/*
 * Counting and deciding happen under one mutex, so threads sharing a throttle lose no occurrence.
 */
#include "zev_common/config/log_throttle.h"

#include <fmt/format.h>

namespace zev_common::config {

std::optional<std::string> LogThrottle::pass(const std::string& message,
                                             std::chrono::milliseconds interval,
                                             Clock::time_point now) {
  std::lock_guard guard(lock_);
  ++count_;
  if (last_emitted_ && now - *last_emitted_ < interval) return std::nullopt;
  // The count includes this call: with a 1000 ms interval, calls at 0, 300, 600 and 1000 ms end
  // with "(x3)".
  const uint64_t n = count_;
  count_ = 0;
  last_emitted_ = now;
  if (n > 1) return fmt::format("{} (x{})", message, n);
  return message;
}

void LogThrottle::reset() {
  std::lock_guard guard(lock_);
  count_ = 0;
  last_emitted_.reset();
}

}  // namespace zev_common::config
