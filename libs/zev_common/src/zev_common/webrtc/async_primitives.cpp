/*
 * Lets coroutines wait for permits without blocking threads. A waiter registers a bell under the
 * semaphore's lock, suspends after unlocking and rechecks the state once rung; the mutex is a
 * semaphore with one permit.
 */
#include "zev_common/webrtc/async_primitives.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace zev_common {

asio::any_io_executor bell_executor() {
  static auto* context = new asio::io_context();
  return context->get_executor();
}

std::shared_ptr<WaiterList::Bell> WaiterList::add() {
  // Capacity 1 stores a ring that arrives between unlocking and the start of the wait, so the
  // wake-up isn't lost.
  auto bell = std::make_shared<Bell>(bell_executor(), 1);
  bells_.push_back(bell);
  return bell;
}

void WaiterList::remove(const std::shared_ptr<Bell>& bell) { std::erase(bells_, bell); }

void WaiterList::wake_all() {
  for (auto& bell : bells_) bell->try_send(boost::system::error_code{});
  bells_.clear();
}

asio::awaitable<bool> WaiterList::wait(std::shared_ptr<Bell> bell) {
  auto [ec] = co_await bell->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<Status> AsyncSemaphore::acquire() {
  // A ring grants no permit. All waiters wake and compete, and those that find none left register
  // a new bell.
  for (;;) {
    std::shared_ptr<WaiterList::Bell> bell;
    {
      std::lock_guard guard(lock_);
      if (closed_) co_return fail(ErrorKind::BrokenPipe, "semaphore closed");
      if (permits_ > 0) {
        --permits_;
        co_return Status{};
      }
      bell = waiters_.add();
    }
    if (!co_await WaiterList::wait(bell)) {
      std::lock_guard guard(lock_);
      // Removing a bell that wake_all has already dropped does nothing, so a cancellation may
      // coincide with a ring.
      waiters_.remove(bell);
      co_return fail(ErrorKind::Other, "wait cancelled");
    }
  }
}

bool AsyncSemaphore::try_acquire() {
  std::lock_guard guard(lock_);
  if (closed_ || permits_ == 0) return false;
  --permits_;
  return true;
}

void AsyncSemaphore::release(size_t permits) {
  std::lock_guard guard(lock_);
  permits_ += permits;
  waiters_.wake_all();
}

void AsyncSemaphore::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  waiters_.wake_all();
}

size_t AsyncSemaphore::available() const {
  std::lock_guard guard(lock_);
  return permits_;
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto taken = co_await permit_.acquire();
  if (!taken) co_return Guard{};
  co_return Guard(&permit_);
}

}  // namespace zev_common
