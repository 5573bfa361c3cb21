/*
 * Stands in for the system keyboard with plain data that a test can change at any time. The test
 * and the platform share one FakeKeyboardState: the test sets sources, layouts, availability and
 * time in it, the back end reads them through the platform's methods, and posted events come back
 * the same way. The platform methods take the state's lock, which is not recursive, so a test must
 * release it before calling the back end.
 */
#pragma once
// An in-process keyboard platform that tests drive: it records posted
// events, serves input sources the test sets, translates key codes from a
// per-layout table and has a clock the test moves.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "enigo/keyboard_platform.h"

namespace enigo::testing {

// Outlives the back end that owns the platform, because the test holds a shared pointer to it as
// well.
struct FakeKeyboardState {
  std::mutex lock;
  std::optional<double> double_click_interval;
  bool event_source_available = true;
  bool events_available = true;
  std::uint64_t system_event_flags = 0;  // flags a created event comes with
  std::map<InputSourceKind, InputSourceInfo> sources;
  // layout data -> key code -> UTF-16 output
  std::map<std::string, std::map<std::uint16_t, std::u16string>> layouts;
  std::vector<KeyboardEvent> posted;
  std::vector<std::string> translated_layouts;  // layout data of each translate call
  // Moves only when a test assigns it.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

  // Returns a copy, so the caller can inspect it after the lock is released.
  std::vector<KeyboardEvent> posted_events() {
    std::lock_guard guard(lock);
    return posted;
  }
};

class FakeKeyboardPlatform final : public KeyboardPlatform {
 public:
  explicit FakeKeyboardPlatform(std::shared_ptr<FakeKeyboardState> state) : state_(std::move(state)) {}

  std::optional<double> double_click_interval_seconds() override {
    std::lock_guard guard(state_->lock);
    return state_->double_click_interval;
  }
  bool create_event_source() override {
    std::lock_guard guard(state_->lock);
    return state_->event_source_available;
  }
  std::optional<KeyboardEvent> create_keyboard_event(std::uint16_t key_code, bool key_down) override {
    std::lock_guard guard(state_->lock);
    if (!state_->events_available) return std::nullopt;
    // The last value, source_user_data, starts at 0, so a marker seen in a posted event was put
    // there by the back end.
    return KeyboardEvent{key_code, key_down, state_->system_event_flags, 0};
  }
  void post(const KeyboardEvent& event) override {
    std::lock_guard guard(state_->lock);
    state_->posted.push_back(event);
  }
  std::optional<InputSourceInfo> copy_input_source(InputSourceKind kind) override {
    std::lock_guard guard(state_->lock);
    auto it = state_->sources.find(kind);
    if (it == state_->sources.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::u16string> translate_key(const std::string& layout_data, std::uint16_t key_code,
                                              std::uint32_t&) override {
    std::lock_guard guard(state_->lock);
    // Recorded before the lookup, so failed translations count too; building one map adds 128
    // entries.
    state_->translated_layouts.push_back(layout_data);
    auto layout = state_->layouts.find(layout_data);
    if (layout == state_->layouts.end()) return std::nullopt;
    auto it = layout->second.find(key_code);
    // An unlisted key yields empty text, while an unknown layout yields nothing;
    // build_keyboard_map skips both.
    if (it == layout->second.end()) return std::u16string{};
    return it->second;
  }
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard guard(state_->lock);
    return state_->now;
  }

 private:
  std::shared_ptr<FakeKeyboardState> state_;
};

}  // namespace enigo::testing
