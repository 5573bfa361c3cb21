#pragma once
// Small asynchronous helpers: a deadline around an operation and a sleep for
// a fractional number of seconds. Both suspend only the calling coroutine.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <utility>
#include <variant>

#include "zev_common/result.h"

namespace zev_common {

// Completion token that gives an operation's error code with its results, so
// that a failure comes back as a value instead of an exception.
inline constexpr auto kAwaitOutcome = boost::asio::as_tuple(boost::asio::use_awaitable);

// Used when now + ms cannot be represented: 30 years of 365 days.
inline constexpr std::chrono::seconds kFarDeadline{946080000};

// now + ms on the monotonic clock, or now + kFarDeadline when that overflows.
std::chrono::steady_clock::time_point deadline_after_ms(uint64_t ms, std::chrono::steady_clock::time_point now);

// The error of an operation whose deadline passed first (kind TimedOut).
Error timed_out_error();

template <typename T>
struct TimeoutOutcome {
  using type = Result<T>;
};
template <typename U>
struct TimeoutOutcome<Result<U>> {
  using type = Result<U>;
};
template <>
struct TimeoutOutcome<void> {
  using type = Status;
};

// Runs `operation` with a deadline `ms` milliseconds ahead. Gives the
// operation's value (an operation that already yields a Result is passed
// through as it is), or timed_out_error() when the deadline passes first; the
// unfinished operation is then cancelled, so it must honour cancellation as
// every Asio operation does.
template <typename T>
boost::asio::awaitable<typename TimeoutOutcome<T>::type> timeout_ms(uint64_t ms, boost::asio::awaitable<T> operation) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_at(deadline_after_ms(ms, std::chrono::steady_clock::now()));
  auto outcome = co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
  if (outcome.index() == 1) co_return std::unexpected(timed_out_error());
  if constexpr (std::is_void_v<T>) {
    co_return Status{};
  } else {
    co_return std::get<0>(std::move(outcome));
  }
}

// Waits `seconds` on the executor's timer. Callers pass constants; a negative,
// infinite or NaN value is a programming error (it asserts, or waits not at all).
boost::asio::awaitable<void> sleep_secs(float seconds);

}  // namespace zev_common
