#pragma once
// Small pieces shared by everything in the common library that does
// asynchronous I/O on Boost.Asio coroutines: error conversion and deadlines.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "result.h"

namespace zev_common {

namespace asio = boost::asio;

// An I/O error carrying the operating system's text for `ec`.
Error io_error(const boost::system::error_code& ec);

// The error of an operation whose deadline passed first.
Error deadline_elapsed();

// `ms` milliseconds as a timer duration; a span too long for the clock is cut
// to 30 years, far beyond any real wait.
std::chrono::steady_clock::duration deadline_duration(uint64_t ms);

namespace detail {
template <typename T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}
}  // namespace detail

// Runs `op` against a timer of `ms` milliseconds. Returns the operation's
// result, or nullopt when the timer fires first; in that case the operation
// has been cancelled and has finished before this returns, so whatever it
// was using is free again.
template <typename T>
asio::awaitable<std::optional<T>> with_deadline(uint64_t ms, asio::awaitable<T> op) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline_duration(ms));
  auto [order, op_exception, op_result, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::as_optional(std::move(op)), asio::deferred),
          timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  (void)timer_error;
  if (order[0] != 0) co_return std::nullopt;
  if (op_exception) std::rethrow_exception(op_exception);
  co_return std::move(op_result);
}

}  // namespace zev_common
