/*
 * Turns plain numeric durations into steady-clock waits whose arithmetic stays within range, with
 * kFarDeadline as the limit for oversized input.
 */
#include "zev_common/timing.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace zev_common {

std::chrono::steady_clock::time_point deadline_after_ms(uint64_t ms, std::chrono::steady_clock::time_point now) {
  using namespace std::chrono;
  const auto room = steady_clock::time_point::max() - now;
  const auto room_ms = static_cast<uint64_t>(duration_cast<milliseconds>(room).count());
  // Comparing in unsigned milliseconds comes first because a larger ms could turn negative in the
  // int64_t cast below or overflow the addition.
  if (ms > room_ms) return now + duration_cast<steady_clock::duration>(kFarDeadline);
  return now + duration_cast<steady_clock::duration>(milliseconds(static_cast<int64_t>(ms)));
}

Error timed_out_error() { return Error::io(ErrorKind::TimedOut, "deadline has elapsed"); }

boost::asio::awaitable<void> sleep_secs(float seconds) {
  assert(std::isfinite(seconds) && seconds >= 0);
  std::chrono::nanoseconds wait{0};
  if (std::isfinite(seconds) && seconds > 0) {
    // The cap keeps the integer cast and the nanosecond sum representable. For 1.5, whole is 1 and
    // the fraction adds 500000000 ns.
    const double value = std::min(static_cast<double>(seconds), static_cast<double>(kFarDeadline.count()));
    const double whole = std::floor(value);
    wait = std::chrono::seconds(static_cast<int64_t>(whole)) +
           std::chrono::nanoseconds(static_cast<int64_t>((value - whole) * 1e9));
  }
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace zev_common
