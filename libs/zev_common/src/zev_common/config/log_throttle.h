#pragma once
// A per-call-site limit on a repeated log message: every occurrence is counted;
// the message goes out at the first occurrence and afterwards only when the
// interval has passed since it last went out, then with " (xN)" appended when
// N > 1 occurrences were counted since the previous emission.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace zev_common::config {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts one occurrence; the text to log now, or nothing when it is held back.
  std::optional<std::string> pass(const std::string& message, std::chrono::milliseconds interval,
                                  Clock::time_point now = Clock::now());
  // Forgets the count and the last emission (tests).
  void reset();

 private:
  std::mutex lock_;
  uint64_t count_ = 0;
  std::optional<Clock::time_point> last_emitted_;
};

}  // namespace zev_common::config
