#pragma once
// Waiting primitives for coroutines that may run on different executors and
// threads: a closable counting semaphore, a mutex built on it, and a watched
// value cell. A waiting coroutine is suspended, never its thread; every wait
// honours cancellation and loses nothing when cancelled.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zev_common/result.h"

namespace zev_common {

namespace asio = boost::asio;

// The executor that bells and hand-over channels are made with: a context
// that is never run and never destroyed, so a bell can outlive the runtime
// of the coroutine that waited on it. Completions still run on the waiting
// coroutine's own executor.
asio::any_io_executor bell_executor();

// One waiter's wake-up bell. Every waiter registers its own, so a waiter that
// is cancelled takes no wake-up away from the others.
class WaiterList {
 public:
  using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // Under the caller's lock: a new bell for one waiting coroutine.
  std::shared_ptr<Bell> add();
  void remove(const std::shared_ptr<Bell>& bell);
  // Under the caller's lock: rings and forgets every registered bell.
  void wake_all();

  // Waits for `bell` to ring. False when the wait was cancelled.
  static asio::awaitable<bool> wait(std::shared_ptr<Bell> bell);

 private:
  std::vector<std::shared_ptr<Bell>> bells_;
};

class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(size_t permits) : permits_(permits) {}

  // Takes one permit, waiting while there is none. Fails with the text
  // "semaphore closed" once close() was called (kind BrokenPipe), and with
  // kind Other when the wait is cancelled.
  asio::awaitable<Status> acquire();
  bool try_acquire();
  void release(size_t permits = 1);
  // Refuses every waiting and later acquire.
  void close();
  size_t available() const;

 private:
  mutable std::mutex lock_;
  size_t permits_;
  bool closed_ = false;
  WaiterList waiters_;
};

// A mutex for coroutines: the guard releases it when it goes out of scope,
// including when the holding coroutine is destroyed after a cancellation.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncSemaphore* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (owner_) std::exchange(owner_, nullptr)->release();
    }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    AsyncSemaphore* owner_ = nullptr;
  };

  // An empty guard only when the wait was cancelled.
  asio::awaitable<Guard> lock();

 private:
  AsyncSemaphore permit_{1};
};

}  // namespace zev_common
