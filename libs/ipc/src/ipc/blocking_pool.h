#pragma once
// Blocking work of the IPC handlers (file reads and writes of the
// configuration store) runs on a pool of worker threads, so that the single
// runtime thread keeps serving every other connection meanwhile.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "zev_common/result.h"

namespace ipc {

// The process's pool, made on first use.
boost::asio::thread_pool& blocking_pool();

// Waits until no work of run_blocking is on the pool or on its way back to its caller. The
// owner of an io_context calls it after the context stopped and before it goes: a job that
// ends later reaches for the caller's executor, and the context must still be there.
void wait_for_blocking_work();

namespace detail {
// One job in flight, from its start until it has let go of its caller's executor.
void blocking_job_started();
void blocking_job_done();
}  // namespace detail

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
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Outcome)>(
      [shared](auto handler) {
        using Handler = decltype(handler);
        auto caller = std::make_optional(boost::asio::get_associated_executor(handler));
        detail::blocking_job_started();
        boost::asio::post(blocking_pool(), [shared, caller = std::move(caller),
                                            handler = std::make_optional<Handler>(std::move(handler))]() mutable {
          Outcome outcome = [&]() -> Outcome {
            try {
              return (*shared)();
            } catch (const std::exception& e) {
              return zev_common::fail(std::string("blocking task failed: ") + e.what());
            }
          }();
          boost::asio::dispatch(*caller, [handler = std::move(*handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
          });
          // Nothing of the caller's is held past this point.
          handler.reset();
          caller.reset();
          detail::blocking_job_done();
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace ipc
