#pragma once
// What the tests of windows opened by links, launch arguments and saved frames
// ask of a window.
#include <string>

#include "app_shell.h"
#include "app_test_support.h"

namespace app_test {

inline engine::MultiWindowPlugin& multi_window(engine::Engine& e) { return *e.plugin<engine::MultiWindowPlugin>(); }

// The argument map a session window was started with.
inline std::string window_argument(engine::Engine& sub) {
  return ui::window_context(sub).kBootArgs.value(2).toStdString();
}

// Shown, with its shell built.
inline bool started(engine::Engine& e) {
  return e.window()->isVisible() && ui::appShell(ui::window_context(e)) != nullptr;
}

// A task's result, on the event loop; a task that does not finish in time fails the test.
template <class T>
T await(QCoro::Task<T> task) {
  auto result = crv_test::await_task(std::move(task), std::chrono::seconds(30));
  EXPECT_TRUE(result.has_value()) << "the task did not finish";
  return result.value_or(T{});
}

inline void await(QCoro::Task<void> task) {
  await([](QCoro::Task<void> t) -> QCoro::Task<bool> {
    co_await std::move(t);
    co_return true;
  }(std::move(task)));
}

}  // namespace app_test
