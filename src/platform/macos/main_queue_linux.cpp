// Here no run loop of the service's main thread services a dispatch queue
// (that thread blocks in the IPC runtime), so a thread of its own plays the
// main thread: it runs queued tasks in order and delayed ones when due.
#include "platform/macos/main_queue.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace platform::macos {

namespace {

class SerialMainQueue final : public MainQueue {
 public:
  SerialMainQueue() : state_(std::make_shared<State>()), thread_([state = state_] { run(*state); }) {}
  ~SerialMainQueue() override {
    {
      std::lock_guard guard(state_->lock);
      state_->stopping = true;
    }
    state_->wake.notify_all();
    // The last owner may be a task on the queue's own thread; the thread then
    // finishes on the state it shares.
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
      std::lock_guard guard(state_->lock);
      state_->due.emplace(std::make_pair(Clock::now() + delay, state_->sequence++), std::move(task));
    }
    state_->wake.notify_all();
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

  struct State {
    std::mutex lock;
    std::condition_variable wake;
    // (due time, sequence) keeps tasks with the same due time in queue order.
    std::map<std::pair<Clock::time_point, std::uint64_t>, Task> due;
    std::uint64_t sequence = 0;
    bool stopping = false;
  };

  static void run(State& state) {
    std::unique_lock guard(state.lock);
    while (!state.stopping) {
      if (state.due.empty()) {
        state.wake.wait(guard);
        continue;
      }
      auto first = state.due.begin();
      if (first->first.first > Clock::now()) {
        state.wake.wait_until(guard, first->first.first);
        continue;
      }
      Task task = std::move(first->second);
      state.due.erase(first);
      guard.unlock();
      task();
      task = nullptr;  // what the task holds goes before the lock is taken again
      guard.lock();
    }
  }

  std::shared_ptr<State> state_;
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
