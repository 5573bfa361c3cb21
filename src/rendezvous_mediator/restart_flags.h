#pragma once
// The requests that the rendezvous mediator acts on: restart (two flags and a
// notification of the waiting tasks) and the deploy flag. The mediator
// itself runs in the user's server process, not in this program; here the
// requests are only made.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace rendezvous_mediator {

inline constexpr std::string_view kLogMediator = "service::rendezvous_mediator";

struct RestartFlags {
  std::atomic<bool> restart{false};
  std::atomic<bool> restart_nat{false};
};
RestartFlags& MEDIATOR_RESTART_FLAGS();
std::atomic<bool>& MEDIATOR_DEPLOY_FLAG();

// Wakes the tasks that wait at the moment of the notification; a later
// waiter does not see an earlier notification.
class Notify {
 public:
  void notify_waiters();
  // Waits for the next notification; false when `limit` passed first.
  bool wait_for(std::chrono::milliseconds limit);
  // Notifications so far.
  uint64_t count();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;
};
Notify& MEDIATOR_RESTART_NOTIFY();

// Sets both restart flags, wakes the waiters and logs "server restart".
void request_mediator_restart();

}  // namespace rendezvous_mediator
