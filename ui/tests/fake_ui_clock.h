#pragma once
// A window clock that only moves when the test moves it; its timers fire in
// time order as it passes them.

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/ui_clock.h"

namespace dialogs_test {

class FakeUiClock : public ui::UiClock {
 public:
  TimePoint now() const override { return now_; }

  ui::UiTimer* createTimer(QObject* parent) override {
    auto* timer = new Timer(parent, *this);
    timers_.push_back(timer);
    return timer;
  }

  // Moves the clock by `span`, firing every timer that falls due on the way.
  void advance(std::chrono::milliseconds span) {
    const TimePoint target = now_ + span;
    for (;;) {
      Timer* next = nullptr;
      for (auto& t : timers_) {
        if (t && t->active_ && t->due_ <= target && (!next || t->due_ < next->due_)) next = t;
      }
      if (!next) break;
      now_ = next->due_;
      if (next->repeat_) {
        next->due_ += next->interval_;
      } else {
        next->active_ = false;
      }
      next->fire_now();
    }
    now_ = target;
    std::erase_if(timers_, [](const QPointer<Timer>& t) { return t.isNull(); });
  }

 private:
  class Timer : public ui::UiTimer {
   public:
    Timer(QObject* parent, FakeUiClock& clock) : ui::UiTimer(parent), clock_(clock) {}
    void start(std::chrono::milliseconds interval, bool repeat) override {
      interval_ = std::max(interval, std::chrono::milliseconds(1));
      repeat_ = repeat;
      due_ = clock_.now_ + interval;
      active_ = true;
    }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }
    void fire_now() { fire(); }

    FakeUiClock& clock_;
    std::chrono::milliseconds interval_{0};
    TimePoint due_{};
    bool repeat_ = false;
    bool active_ = false;
  };

  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  std::vector<QPointer<Timer>> timers_;
};

}  // namespace dialogs_test
