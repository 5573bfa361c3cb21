#include "zev_common/timing.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <limits>

namespace zev_common {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

template <typename T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    out = std::move(value);
  });
  io.run();
  return std::move(*out);
}

asio::awaitable<int> wait_then(std::chrono::milliseconds delay, int value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

asio::awaitable<int> ready(int value) { co_return value; }

asio::awaitable<Result<int>> refused() { co_return fail(ErrorKind::ConnectionRefused, "refused"); }

TEST(TimeoutMs, ZeroDeadlineTimesOutAPendingOperation) {
  const auto start = std::chrono::steady_clock::now();
  Result<int> r = run(timeout_ms(0, wait_then(10s, 1)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
  // The losing operation was cancelled rather than waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(TimeoutMs, LargestDeadlineLiesThirtyYearsAhead) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(deadline_after_ms(std::numeric_limits<uint64_t>::max(), now), now + kFarDeadline);
  EXPECT_EQ(deadline_after_ms(1500, now), now + 1500ms);
  Result<int> r = run(timeout_ms(std::numeric_limits<uint64_t>::max(), ready(7)));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 7);
}

TEST(TimeoutMs, OperationFinishingFirstGivesItsOwnResult) {
  Result<int> value = run(timeout_ms(5000, wait_then(10ms, 3)));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 3);
  Result<int> error = run(timeout_ms(5000, refused()));
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().kind, ErrorKind::ConnectionRefused);
}

TEST(SleepSecs, WaitsAtLeastTheFractionalDuration) {
  const auto start = std::chrono::steady_clock::now();
  run([]() -> asio::awaitable<int> {
    co_await sleep_secs(0.25f);
    co_return 0;
  }());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

}  // namespace
}  // namespace zev_common
