#pragma once
// Helpers for tests that drive Qt widgets offscreen.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace crv_test {

// Processes the events that are queued, or waits for the next one but at most `wait_ms`: a
// state that another thread changes without posting an event is looked at again that soon.
// Processing without waiting would keep a core busy for as long as a test waits.
inline void process_events_or_wait(int wait_ms) {
  if (!QAbstractEventDispatcher::instance()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, wait_ms);
    return;
  }
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(wait_ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // And what those events queued, as a test reads the state only after this returns.
  QCoreApplication::processEvents(QEventLoop::AllEvents, wait_ms);
}

// Processes events until `done` holds or the time is up; answers `done()`.
template <class Pred>
bool run_until(Pred&& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    process_events_or_wait(2);
  }
  return true;
}

// Processes the events already queued (and those they queue) for a moment.
inline void drain_events(std::chrono::milliseconds span = std::chrono::milliseconds(50)) {
  QElapsedTimer timer;
  timer.start();
  for (qint64 left = span.count(); left > 0; left = span.count() - timer.elapsed())
    process_events_or_wait(static_cast<int>(std::min<qint64>(left, 5)));
}

// How long a task that missed its limit is still waited for before its caller's frame goes:
// the task reads and writes that frame (a lambda's captures, the caller's result), so a loaded
// machine that misses a limit fails the test rather than aborting it.
inline constexpr std::chrono::minutes kLateTaskPatience{1};

// Runs a task on the event loop until it finishes; false when it did not within `limit`.
inline bool run_task(QCoro::Task<void> task, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  // Shared with the runner: a task that ends even after the patience writes nowhere here.
  auto done = std::make_shared<bool>(false);
  auto runner = [](QCoro::Task<void> task, std::shared_ptr<bool> done) -> QCoro::Task<void> {
    co_await std::move(task);
    *done = true;
  };
  auto started = runner(std::move(task), done);
  if (run_until([&] { return *done; }, limit)) return true;
  run_until([&] { return *done; }, kLateTaskPatience);
  return false;
}

// Runs a task on the event loop until it finishes; nullopt when it did not within `limit`.
template <class T>
std::optional<T> await_task(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto result = std::make_shared<std::optional<T>>();
  auto runner = [](QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result) -> QCoro::Task<void> {
    *result = co_await std::move(task);
  };
  auto started = runner(std::move(task), result);
  if (run_until([&] { return result->has_value(); }, limit)) return std::move(*result);
  run_until([&] { return result->has_value(); }, kLateTaskPatience);
  return std::nullopt;
}

}  // namespace crv_test
