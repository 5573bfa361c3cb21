#pragma once
// A main queue that the test thread services: tasks run only when the test
// calls run_ready(), delayed tasks when the test's clock has reached them.
// The thread that created the queue is its main thread; sync() from another
// thread waits until the test thread runs the task.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "platform/macos/main_queue.h"

namespace platform::macos::testing {

class ManualMainQueue final : public MainQueue {
 public:
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void async(Task task) override { async_after(std::chrono::milliseconds(0), std::move(task)); }

  void async_after(std::chrono::milliseconds delay, Task task) override {
    {
      std::lock_guard guard(lock_);
      tasks_.emplace(std::make_pair(now_ + delay, sequence_++), std::move(task));
    }
    changed_.notify_all();
  }

  void sync(Task task) override {
    if (on_main_thread()) {
      task();
      return;
    }
    bool done = false;
    async([&] {
      task();
      std::lock_guard guard(lock_);
      done = true;
      changed_.notify_all();
    });
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return done; });
  }

  // Runs every task that is due now, including those the tasks queue with no
  // delay; returns how many ran.
  int run_ready() {
    int ran = 0;
    for (;;) {
      Task task;
      {
        std::lock_guard guard(lock_);
        auto first = tasks_.begin();
        if (first == tasks_.end() || first->first.first > now_) return ran;
        task = std::move(first->second);
        tasks_.erase(first);
      }
      task();
      ++ran;
    }
  }

  // Moves the clock forward step by step, running what falls due on the way.
  void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
    for (auto passed = std::chrono::milliseconds(0); passed < by; passed += step) {
      {
        std::lock_guard guard(lock_);
        now_ += std::min(step, by - passed);
      }
      run_ready();
    }
  }

  // Blocks until some thread has queued a task (a sync() from another thread).
  void wait_for_task() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return !tasks_.empty(); });
  }

  std::chrono::milliseconds now() const {
    std::lock_guard guard(lock_);
    return now_;
  }
  std::size_t pending() const {
    std::lock_guard guard(lock_);
    return tasks_.size();
  }

 private:
  std::thread::id main_thread_ = std::this_thread::get_id();
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::chrono::milliseconds now_{0};
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, Task> tasks_;
  std::uint64_t sequence_ = 0;
};

}  // namespace platform::macos::testing
