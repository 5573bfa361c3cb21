#pragma once
// Blocking work of the IPC handlers (file reads and writes of the
// configuration store) runs on a pool of worker threads, so that the single
// runtime thread keeps serving every other connection meanwhile.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "zev_common/result.h"

namespace ipc {

// The process's pool, made on first use.
boost::asio::thread_pool& blocking_pool();

// Runs `work` (returning a zev_common::Result) on the pool and resumes the
// caller on its own executor with the result. Work that ends with an
// exception gives an error naming it.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
  using Outcome = std::invoke_result_t<Work&>;
  // Not a coroutine itself, and the work goes to the heap at once. Callers
  // in coroutines pass a named lambda: this compiler relocates a lambda
  // temporary of a co_await expression bytewise, which breaks captures that
  // point into themselves (short strings).
  auto shared = std::make_shared<Work>(std::move(work));
  return boost::asio::co_spawn(
      blocking_pool().get_executor(),
      [shared]() -> boost::asio::awaitable<Outcome> {
        try {
          co_return (*shared)();
        } catch (const std::exception& e) {
          co_return zev_common::fail(std::string("blocking task failed: ") + e.what());
        }
      },
      boost::asio::use_awaitable);
}

}  // namespace ipc
