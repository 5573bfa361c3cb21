#pragma once
// A queue of events consumed in batches on a polling timer: once a tick finds
// events, the timer stops, every event (those pushed meanwhile included) is
// consumed in order, each awaited to its end, and the timer starts again.
// Used where one dialog must finish before the next one is shown.

#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace ui {

template <class EventType, class Data>
class BaseEvent {
 public:
  using Callback = std::function<QCoro::Task<void>(Data)>;

  BaseEvent(EventType type, Data data) : type(std::move(type)), data(std::move(data)) {}
  virtual ~BaseEvent() = default;

  // The handler of events of `type`; empty when there is none.
  virtual Callback findCallback(const EventType& type) = 0;

  // Runs the handler of this event's type with its data, if there is one.
  QCoro::Task<void> consume() {
    Callback callback = findCallback(type);
    if (callback) co_await callback(data);
  }

  EventType type;
  Data data;
};

template <class EventType, class Data>
class BaseEventLoop {
 public:
  using Event = BaseEvent<EventType, Data>;
  static constexpr std::chrono::milliseconds kPeriod{100};

  BaseEventLoop() {
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      if (consuming_) return;
      [[maybe_unused]] auto batch = _handleTimer();
    });
  }
  BaseEventLoop(const BaseEventLoop&) = delete;
  BaseEventLoop& operator=(const BaseEventLoop&) = delete;
  virtual ~BaseEventLoop() { close(); }

  void pushEvent(std::unique_ptr<Event> event) { queue_.push_back(std::move(event)); }

  // Starts polling.
  void onReady() {
    closed_ = false;
    timer_.start(kPeriod);
  }

  // Stops polling; a batch being consumed finishes but starts no new timer.
  void close() {
    closed_ = true;
    timer_.stop();
  }

  std::size_t pending() const { return queue_.size(); }

 protected:
  virtual QCoro::Task<void> onPreConsume(Event&) { co_return; }
  // After every event of a batch.
  virtual QCoro::Task<void> onEventsClear() { co_return; }
  // Hooks around a batch and each event, empty here.
  virtual void onEventsStartConsuming() {}
  virtual QCoro::Task<void> afterConsume(Event&) { co_return; }

 private:
  QCoro::Task<void> _handleTimer() {
    if (queue_.empty()) co_return;
    timer_.stop();
    consuming_ = true;
    // The loop may be destroyed while an event is awaited; its frame then
    // touches nothing of it any more.
    std::weak_ptr<bool> alive = alive_;
    onEventsStartConsuming();
    while (!queue_.empty()) {
      std::unique_ptr<Event> event = std::move(queue_.front());
      queue_.pop_front();
      co_await onPreConsume(*event);
      if (alive.expired()) co_return;
      co_await event->consume();
      if (alive.expired()) co_return;
      co_await afterConsume(*event);
      if (alive.expired()) co_return;
    }
    co_await onEventsClear();
    if (alive.expired()) co_return;
    consuming_ = false;
    if (!closed_) timer_.start(kPeriod);
  }

  std::deque<std::unique_ptr<Event>> queue_;
  QTimer timer_;
  bool closed_ = true;
  bool consuming_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
