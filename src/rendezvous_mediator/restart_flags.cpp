/*
 * Keeps the process-wide restart and deploy requests together with a counting wake-up: a requester
 * raises its flags, then bumps the count to wake the waiting threads.
 */
#include "rendezvous_mediator/restart_flags.h"

#include "zev_common/logger.h"

namespace rendezvous_mediator {

RestartFlags& MEDIATOR_RESTART_FLAGS() {
  static RestartFlags flags;
  return flags;
}

std::atomic<bool>& MEDIATOR_DEPLOY_FLAG() {
  static std::atomic<bool> flag{false};
  return flag;
}

Notify& MEDIATOR_RESTART_NOTIFY() {
  static Notify notify;
  return notify;
}

void Notify::notify_waiters() {
  {
    std::lock_guard lock(lock_);
    ++generation_;
  }
  changed_.notify_all();
}

bool Notify::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  const uint64_t start = generation_;
  // Comparing with the count read at entry filters out spurious wake-ups: a waiter that entered at
  // 4 returns true once the count has moved to 5.
  return changed_.wait_for(lock, limit, [&] { return generation_ != start; });
}

uint64_t Notify::count() {
  std::lock_guard lock(lock_);
  return generation_;
}

void request_mediator_restart() {
  // Both flags are set before the notification, so a woken waiter can already read them.
  MEDIATOR_RESTART_FLAGS().restart.store(true, std::memory_order_release);
  MEDIATOR_RESTART_FLAGS().restart_nat.store(true, std::memory_order_release);
  MEDIATOR_RESTART_NOTIFY().notify_waiters();
  ZEV_INFO(kLogMediator, "server restart");
}

}  // namespace rendezvous_mediator
