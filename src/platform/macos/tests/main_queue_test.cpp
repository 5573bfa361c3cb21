#include "platform/macos/main_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::macos {
namespace {

using namespace std::chrono_literals;

// The queue of this build: a thread of its own that runs tasks in order.
class MainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { set_main_queue(nullptr); }
  void TearDown() override { set_main_queue(nullptr); }
};

TEST_F(MainQueueTest, TasksRunInOrderOnTheMainThreadAndDelayedOnesLater) {
  auto queue = main_queue();
  EXPECT_FALSE(queue->on_main_thread());
  std::mutex lock;
  std::vector<int> order;
  auto push = [&](int n) {
    std::lock_guard guard(lock);
    order.push_back(n);
  };
  std::promise<bool> delayed_ran;
  queue->async_after(50ms, [&] {
    push(3);
    delayed_ran.set_value(queue->on_main_thread());
  });
  queue->async([&] { push(1); });
  queue->async([&] { push(2); });
  auto ran = delayed_ran.get_future();
  ASSERT_EQ(ran.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(ran.get());
  std::lock_guard guard(lock);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainQueueTest, SyncWaitsForTheTaskAndRunsInlineOnTheMainThread) {
  auto queue = main_queue();
  std::thread::id ran_on;
  bool nested_inline = false;
  queue->sync([&] {
    ran_on = std::this_thread::get_id();
    // A main-thread task that hands work to the main thread runs it at once.
    queue->sync([&] { nested_inline = true; });
  });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(nested_inline);

  // Callers on several threads each get their own task run.
  std::vector<std::future<bool>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::async(std::launch::async, [&] {
      bool on_main = false;
      queue->sync([&] { on_main = queue->on_main_thread(); });
      return on_main;
    }));
  }
  for (auto& caller : callers) {
    ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(caller.get());
  }
}

}  // namespace
}  // namespace platform::macos
