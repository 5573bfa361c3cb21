#pragma once
// The keyboard half of the macOS injection back end: keys to virtual key
// codes (characters through the current keyboard layout, cached per input
// source) and key-up events marked with the injection marker.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "enigo/input_key.h"
#include "enigo/keyboard_platform.h"

namespace enigo {

inline constexpr std::string_view kLogEnigo = "enigo::macos";

using KeyboardMap = std::map<char32_t, std::uint16_t>;

struct MacInputBackend {
  std::unique_ptr<KeyboardPlatform> platform;
  bool has_event_source = false;
  std::optional<std::chrono::steady_clock::time_point> last_click_time;  // mouse injection
  std::map<std::string, KeyboardMap> layout_cache;  // input-source ID -> character -> key code
  std::uint64_t click_counter = 1;                   // mouse injection
  std::uint64_t flags = 0;                           // flags set on posted events
  std::uint32_t double_click_interval_ms = 500;
  bool ignore_flags = false;
};

// Builds the back end over `platform`: the system's double-click interval,
// and the event source (none when it cannot be created).
MacInputBackend create_input_backend(std::unique_ptr<KeyboardPlatform> platform);

// The virtual key code of the key; kNoKeyCode when it has none.
std::uint16_t key_to_keycode(MacInputBackend& backend, const InputKey& key);

// The key code that types `c` on the current layout, building and caching
// that layout's map on first use; layout problems fall back to the fixed ANSI
// table. kNoKeyCode when nothing types it.
std::uint16_t layout_keycode_map(MacInputBackend& backend, char32_t c);

// The map character -> key code of a layout: each key code 0 to 127
// translated without modifiers; the highest code that gives a character wins.
KeyboardMap build_keyboard_map(KeyboardPlatform& platform, const std::string& layout_data,
                               const std::string& source_id);

// Sets the flags (F11 keeps the event's own flags when `flags` is 0), marks
// the event with the injection marker and posts it.
void post_keyboard_event(KeyboardPlatform& platform, std::uint64_t flags, bool ignore_flags,
                         KeyboardEvent event, std::uint16_t key_code);

// Posts a key-up for the key. Failures are logged (throttled) at error level.
void key_up(MacInputBackend& backend, const InputKey& key);

// The process's one back end, used under its lock.
struct SharedInputBackend {
  std::mutex lock;
  MacInputBackend backend;
};
// Created on first use over the default platform.
SharedInputBackend& shared_input_backend();

// Tests: forget what the key-up error throttles counted.
void reset_key_up_log_throttles();

}  // namespace enigo
