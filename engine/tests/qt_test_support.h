#pragma once
// Helpers for tests that drive Qt widgets offscreen.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace crv_test {

// Processes events until `done` holds or the time is up; answers `done()`.
template <class Pred>
bool run_until(Pred&& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Processes the events already queued (and those they queue) for a moment.
inline void drain_events(std::chrono::milliseconds span = std::chrono::milliseconds(50)) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs a task on the event loop until it finishes; nullopt when it did not.
template <class T>
std::optional<T> await_task(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::optional<T> result;
  auto runner = [&]() -> QCoro::Task<void> { result = co_await task; };
  auto started = runner();
  run_until([&] { return result.has_value(); }, limit);
  return result;
}

}  // namespace crv_test
