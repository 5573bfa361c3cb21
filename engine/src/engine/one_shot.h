#pragma once
// A value that arrives once, later, on the UI thread, and that one coroutine
// awaits. Copies share the slot: the producer keeps one, the awaiter another.

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace engine {

template <class T>
class OneShot {
 public:
  OneShot() : state_(std::make_shared<State>()) {}

  // Only the first value counts; the waiting coroutine resumes inside this call.
  void set(T value) const {
    if (state_->value) return;
    state_->value = std::move(value);
    if (auto waiter = std::exchange(state_->waiter, {})) waiter.resume();
  }
  bool has_value() const { return state_->value.has_value(); }

  bool await_ready() const noexcept { return state_->value.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) const noexcept { state_->waiter = waiter; }
  T await_resume() const { return std::move(*state_->value); }

 private:
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> state_;
};

}  // namespace engine
