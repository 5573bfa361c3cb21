#pragma once
// The clock that the UI's named waits run on (countdowns, toasts, focus
// requests, type-to-search): the steady clock and Qt timers in the product,
// a clock that a test moves by hand in tests. Each window has one.

#include <QObject>

#include "engine/one_shot.h"

#include <chrono>
#include <functional>
#include <memory>

namespace ui {

struct WindowContext;

// A timer made by a UiClock, owned by its QObject parent.
class UiTimer : public QObject {
 public:
  using QObject::QObject;
  // Restarts the timer: `callback` runs `interval` from now, and then every
  // `interval` when `repeat`.
  virtual void start(std::chrono::milliseconds interval, bool repeat) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  void setCallback(std::function<void()> callback) { callback_ = std::move(callback); }

 protected:
  void fire() {
    if (callback_) callback_();
  }

 private:
  std::function<void()> callback_;
};

class UiClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~UiClock() = default;
  virtual TimePoint now() const = 0;
  // A stopped timer owned by `parent`.
  virtual UiTimer* createTimer(QObject* parent) = 0;

  // Runs `callback` once after `delay`, unless `owner` is gone by then.
  void singleShot(QObject* owner, std::chrono::milliseconds delay, std::function<void()> callback);
  // Completes true after `delay`, or false as soon as `owner` goes first: a
  // coroutine that waits on it is resumed either way, never left suspended
  // (its frame would outlive the window).
  engine::OneShot<bool> sleep(QObject* owner, std::chrono::milliseconds delay);
};

// UiClock::sleep on the steady clock whatever the window's clock is: for
// waits on other processes and machines, which a test's clock does not move.
engine::OneShot<bool> steadySleep(QObject* owner, std::chrono::milliseconds delay);

// The window's clock: the real one unless setUiClock gave it another.
UiClock& uiClock(WindowContext& ctx);
void setUiClock(WindowContext& ctx, std::shared_ptr<UiClock> clock);

}  // namespace ui
