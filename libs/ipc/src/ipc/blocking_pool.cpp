/*
 * Keeps the four-thread worker pool and a mutex-guarded count of unfinished jobs, on which
 * wait_for_blocking_work sleeps until it falls to zero.
 */
#include "ipc/blocking_pool.h"

#include <condition_variable>
#include <mutex>

namespace ipc {
namespace {
std::mutex in_flight_mutex;
std::condition_variable in_flight_changed;
int in_flight = 0;
}  // namespace

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(4);
  return pool;
}

void wait_for_blocking_work() {
  std::unique_lock lock(in_flight_mutex);
  // The predicate is checked before sleeping, so with no jobs this returns at once.
  in_flight_changed.wait(lock, [] { return in_flight == 0; });
}

namespace detail {
void blocking_job_started() {
  std::lock_guard lock(in_flight_mutex);
  ++in_flight;
}

void blocking_job_done() {
  {
    std::lock_guard lock(in_flight_mutex);
    --in_flight;
  }
  in_flight_changed.notify_all();
}
}  // namespace detail

}  // namespace ipc
