// Here no run loop of the service's main thread services a dispatch queue
// (that thread blocks in the IPC runtime), so a thread of its own plays the
// main thread: it runs queued tasks in order and delayed ones when due.
#include "platform/macos/main_queue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform::macos {

namespace {

class SerialMainQueue final : public MainQueue {
 public:
  SerialMainQueue() : thread_([this] { run(); }) {}
  ~SerialMainQueue() override {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }

  void async(Task task) override { async_after(std::chrono::milliseconds(0), std::move(task)); }

  void async_after(std::chrono::milliseconds delay, Task task) override {
    {
      std::lock_guard guard(lock_);
      due_.emplace(std::make_pair(Clock::now() + delay, sequence_++), std::move(task));
    }
    wake_.notify_all();
  }

  void sync(Task task) override {
    if (on_main_thread()) {
      task();
      return;
    }
    std::mutex done_lock;
    std::condition_variable done_signal;
    bool done = false;
    async([&] {
      task();
      std::lock_guard guard(done_lock);
      done = true;
      done_signal.notify_all();
    });
    std::unique_lock guard(done_lock);
    done_signal.wait(guard, [&] { return done; });
  }

 private:
  using Clock = std::chrono::steady_clock;

  void run() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
      if (due_.empty()) {
        wake_.wait(guard);
        continue;
      }
      auto first = due_.begin();
      if (first->first.first > Clock::now()) {
        wake_.wait_until(guard, first->first.first);
        continue;
      }
      Task task = std::move(first->second);
      due_.erase(first);
      guard.unlock();
      task();
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  // (due time, sequence) keeps tasks with the same due time in queue order.
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> due_;
  std::uint64_t sequence_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

std::mutex& queue_lock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<MainQueue>& queue_slot() {
  static std::shared_ptr<MainQueue> queue;
  return queue;
}

}  // namespace

std::shared_ptr<MainQueue> main_queue() {
  std::lock_guard guard(queue_lock());
  if (!queue_slot()) queue_slot() = std::make_shared<SerialMainQueue>();
  return queue_slot();
}

void set_main_queue(std::shared_ptr<MainQueue> queue) {
  std::lock_guard guard(queue_lock());
  queue_slot() = std::move(queue);
}

}  // namespace platform::macos
