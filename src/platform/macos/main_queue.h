#pragma once
// The process's main dispatch queue: tasks that belong to the main thread
// (the privacy event tap, the blackout monitor, releases of held keys) run
// there one at a time, in order. One implementation per platform
// (main_queue_linux.cpp); tests install one they drive themselves.
#include <chrono>
#include <functional>
#include <memory>

namespace platform::macos {

class MainQueue {
 public:
  using Task = std::function<void()>;
  virtual ~MainQueue() = default;

  // Whether the caller runs on the thread that services the queue.
  virtual bool on_main_thread() const = 0;
  // Queues the task; returns at once.
  virtual void async(Task task) = 0;
  // Queues the task to run once `delay` has passed.
  virtual void async_after(std::chrono::milliseconds delay, Task task) = 0;
  // Runs the task on the main thread and returns when it has run; on the main
  // thread itself it runs at once. Callers must hold no lock that a main-thread
  // task may take.
  virtual void sync(Task task) = 0;
};

// The process's queue, created on first use with the platform's queue.
std::shared_ptr<MainQueue> main_queue();
// Replaces the process's queue (tests; null restores the platform's on next use).
void set_main_queue(std::shared_ptr<MainQueue> queue);

}  // namespace platform::macos
