#pragma once
// A process-wide record behind a reader-writer lock, created by its loader at
// the first use. Concurrent first users wait for the one load and share it.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <utility>
#include "zev_common/config/rw_lock.h"
#include "zev_common/config/settings_generation.h"

namespace zev_common::config {

template <typename T>
class LazyRecord {
 public:
  explicit LazyRecord(std::function<T()> loader) : loader_(std::move(loader)) {}

  // Runs f(const T&) under the read lock.
  template <typename F>
  decltype(auto) read(F&& f) {
    ensure_loaded();
    std::shared_lock guard(lock_);
    return f(std::as_const(*value_));
  }

  // Runs f(T&) under the write lock; a change is stored by f while the lock is held.
  template <typename F>
  decltype(auto) write(F&& f) {
    ensure_loaded();
    const ChangeNote note;  // after the lock is released, also when f throws
    std::unique_lock guard(lock_);
    return f(*value_);
  }

  T copy() {
    return read([](const T& value) { return value; });
  }

  // Forgets the record; the next use loads it again (tests).
  void reset() {
    const ChangeNote note;
    std::scoped_lock guard(load_mutex_, lock_);
    value_.reset();
    loaded_.store(false, std::memory_order_release);
  }

 private:
  struct ChangeNote {
    ChangeNote() = default;
    ChangeNote(const ChangeNote&) = delete;
    ChangeNote& operator=(const ChangeNote&) = delete;
    ~ChangeNote() { note_settings_change(); }
  };

  void ensure_loaded() {
    if (loaded_.load(std::memory_order_acquire)) return;
    std::lock_guard load_guard(load_mutex_);
    if (loaded_.load(std::memory_order_acquire)) return;
    T value = loader_();
    {
      std::unique_lock guard(lock_);
      value_ = std::move(value);
    }
    loaded_.store(true, std::memory_order_release);
    note_settings_change();
  }

  std::function<T()> loader_;
  std::mutex load_mutex_;
  std::atomic<bool> loaded_{false};
  RwLock lock_;
  std::optional<T> value_;
};

}  // namespace zev_common::config
