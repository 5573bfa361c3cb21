#include "base/ui_clock.h"

#include <QCoreApplication>
#include <QTimer>

#include "ground/window_context.h"

namespace ui {

namespace {

class QtTimer : public UiTimer {
 public:
  explicit QtTimer(QObject* parent) : UiTimer(parent), timer_(this) {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { fire(); });
  }
  void start(std::chrono::milliseconds interval, bool repeat) override {
    timer_.setSingleShot(!repeat);
    timer_.start(interval);
  }
  void stop() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

class SteadyClock : public UiClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  UiTimer* createTimer(QObject* parent) override { return new QtTimer(parent); }
};

struct WindowClock {
  std::shared_ptr<UiClock> clock = std::make_shared<SteadyClock>();
};

}  // namespace

void UiClock::singleShot(QObject* owner, std::chrono::milliseconds delay, std::function<void()> callback) {
  UiTimer* timer = createTimer(owner);
  timer->setCallback([timer, callback = std::move(callback)] {
    timer->deleteLater();
    callback();
  });
  timer->start(delay, false);
}

namespace {

engine::OneShot<bool> sleepOn(UiTimer* timer, std::chrono::milliseconds delay) {
  engine::OneShot<bool> done;
  timer->setCallback([timer, done] {
    timer->deleteLater();
    done.set(true);
  });
  // Not resumed inside the owner's destruction: the waiting coroutine and
  // those that wait on it would run on while their objects are half taken
  // down. On the next turn they are gone, and the waits end; should no turn
  // come (the application ends first), they end as the turn is dropped.
  QObject::connect(timer, &QObject::destroyed, [done] {
    struct Wake {
      explicit Wake(engine::OneShot<bool> d) : done(std::move(d)) {}
      ~Wake() { done.set(false); }
      engine::OneShot<bool> done;
    };
    auto wake = std::make_shared<Wake>(done);
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, [wake] {}, Qt::QueuedConnection);
  });
  timer->start(delay, false);
  return done;
}

}  // namespace

engine::OneShot<bool> UiClock::sleep(QObject* owner, std::chrono::milliseconds delay) {
  return sleepOn(createTimer(owner), delay);
}

engine::OneShot<bool> steadySleep(QObject* owner, std::chrono::milliseconds delay) {
  return sleepOn(new QtTimer(owner), delay);
}

UiClock& uiClock(WindowContext& ctx) { return *ctx.state<WindowClock>().clock; }

void setUiClock(WindowContext& ctx, std::shared_ptr<UiClock> clock) { ctx.state<WindowClock>().clock = std::move(clock); }

}  // namespace ui
