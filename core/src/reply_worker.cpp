/*
 * Callers append replies to a queue under a mutex, and one background thread takes them off in
 * order and posts each of them. Running counts of queued and posted replies let a test block until
 * its replies have gone out.
 */
#include "reply_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace corvalis_core {
namespace {

class ReplyWorker {
 public:
  ReplyWorker() : thread_([this] { run(); }) {}
  ~ReplyWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void push(int64_t port, Value value) {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(port, std::move(value));
      ++queued_;
    }
    wake_.notify_all();
  }

  void wait_until_posted() {
    std::unique_lock lock(mutex_);
    // The target is fixed on entry, so later pushes do not prolong the wait.
    uint64_t target = queued_;
    idle_.wait(lock, [&] { return posted_ >= target; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stopping, so replies still queued at shutdown are posted first.
      if (queue_.empty()) return;
      auto [port, value] = std::move(queue_.front());
      queue_.pop_front();
      // Posting runs unlocked so that other threads can push meanwhile.
      lock.unlock();
      post_value(port, value);
      lock.lock();
      ++posted_;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::pair<int64_t, Value>> queue_;
  uint64_t queued_ = 0;
  uint64_t posted_ = 0;
  bool stopping_ = false;
  // Declared last, because the thread uses the members above as soon as it starts.
  std::thread thread_;
};

ReplyWorker& worker() {
  static ReplyWorker instance;
  return instance;
}

}  // namespace

void post_reply_later(int64_t port, Value value) { worker().push(port, std::move(value)); }

namespace test {
void wait_for_replies() { worker().wait_until_posted(); }
}  // namespace test

}  // namespace corvalis_core
