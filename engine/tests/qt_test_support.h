#pragma once
// Helpers for tests that drive Qt widgets offscreen.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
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
