#pragma once
// A value that tells its listeners when it changes. Several views read the
// same small piece of session state without a reference to the model that
// writes it; each subscribes here instead.

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace ui {

template <class T>
class Observable {
 public:
  using Listener = std::function<void(const T&)>;

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& value() const { return value_; }
  // Listeners run synchronously, and only when the value really changed.
  void set(T value) {
    if (value_ == value) return;
    value_ = std::move(value);
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener(value_);
  }

  // Stores and notifies even when the value compares equal: for values whose
  // equality leaves out fields the listeners still need.
  void replace(T value) {
    value_ = std::move(value);
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener(value_);
  }

  // The id to pass to unlisten. Listening leaves the value alone, so an
  // owner can hand out a const Observable that readers still subscribe to.
  uint64_t listen(Listener listener) const {
    listeners_.emplace(++next_id_, std::move(listener));
    return next_id_;
  }
  void unlisten(uint64_t id) const { listeners_.erase(id); }

 private:
  T value_{};
  mutable uint64_t next_id_ = 0;
  mutable std::map<uint64_t, Listener> listeners_;
};

}  // namespace ui
