#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "ipc/blocking_pool.h"
#include "zev_common/result.h"

namespace {

using namespace std::chrono_literals;

// A service that stops while a handler's job still runs on the pool: the job ends after the
// runtime stopped and reaches for the runtime's executor, so the runtime waits for it before it
// goes (without the wait the sanitizer stops this program at the job's end).
TEST(BlockingPool, AJobEndingAfterItsRuntimeStoppedFindsTheRuntimeStillThere) {
  for (int round = 0; round < 3; ++round) {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool resumed = false;
    std::optional<boost::asio::io_context> io(std::in_place);
    boost::asio::co_spawn(
        *io,
        [&]() -> boost::asio::awaitable<void> {
          auto work = [&started, released]() -> zev_common::Result<int> {
            started.set_value();
            released.wait();
            return 7;
          };
          auto got = co_await ipc::run_blocking(work);
          resumed = got.has_value();
        },
        boost::asio::detached);
    std::thread runner([&] { io->run(); });
    started.get_future().wait();
    io->stop();
    runner.join();
    // The job ends while the owner is already taking the runtime down.
    std::thread late([&] {
      std::this_thread::sleep_for(20ms * (round + 1));
      release.set_value();
    });
    ipc::wait_for_blocking_work();
    io.reset();
    late.join();
    EXPECT_FALSE(resumed) << "a stopped runtime resumes nothing";
  }
}

// The normal path: the result comes back on the caller's runtime, an exception as an error.
TEST(BlockingPool, TheResultAndAnExceptionComeBackOnTheCallersRuntime) {
  boost::asio::io_context io;
  std::optional<zev_common::Result<int>> value;
  std::optional<zev_common::Result<int>> thrown;
  std::thread::id resumed_on;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto seven = []() -> zev_common::Result<int> { return 7; };
        value = co_await ipc::run_blocking(seven);
        auto failing = []() -> zev_common::Result<int> { throw std::runtime_error("disk gone"); };
        thrown = co_await ipc::run_blocking(failing);
        resumed_on = std::this_thread::get_id();
      },
      boost::asio::detached);
  io.run();
  ipc::wait_for_blocking_work();
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, 7);
  ASSERT_TRUE(thrown && !*thrown);
  EXPECT_NE(thrown->error().message.find("blocking task failed: disk gone"), std::string::npos) << thrown->error().message;
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

}  // namespace
