/*
 * Tracks which keys are down and since when, and turns overdue ones into key-ups. Key events fill
 * a map; a sweep copies it, removes the overdue entries and queues their release on the main
 * queue. Each release then goes to the installed simulator or to the shared input back end,
 * depending on the kind of key. The map, the simulator and the back end have separate locks, and
 * this code never takes one while holding another.
 */
#include "server/input_service.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "enigo/macos_input_backend.h"
#include "platform/macos/main_queue.h"
#include "zev_common/config/log_throttle.h"
#include "zev_common/logger.h"

namespace server::input_service {

namespace {

using enigo::InputKey;
using enigo::Key;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFirstCharacterCode = 9999;
constexpr std::chrono::milliseconds kRawKeyLogInterval{5000};

struct KeysDown {
  std::mutex lock;
  // The kind of key is part of the map key, so RawKey 5 and KeyCode 5 are separate entries.
  std::map<HeldKey, Clock::time_point> down_since;
};
KeysDown& keys_down() {
  static KeysDown keys;
  return keys;
}

std::atomic<bool>& exiting() {
  static std::atomic<bool> flag{false};
  return flag;
}

struct Simulation {
  std::mutex lock;
  std::function<void(const RawKeyEvent&)> simulator;
  zev_common::config::LogThrottle uninitialised_throttle;
};
Simulation& simulation() {
  static Simulation state;
  return state;
}

// Control-key numbers 1 to 75, in order.
constexpr Key kControlKeys[] = {
    Key::Alt, Key::Backspace, Key::CapsLock, Key::Control, Key::Delete, Key::DownArrow, Key::End,
    Key::Escape, Key::F1, Key::F10, Key::F11, Key::F12, Key::F2, Key::F3, Key::F4, Key::F5, Key::F6,
    Key::F7, Key::F8, Key::F9, Key::Home, Key::LeftArrow, Key::Meta, Key::Option, Key::PageDown,
    Key::PageUp, Key::Return, Key::RightArrow, Key::Shift, Key::Space, Key::Tab, Key::UpArrow,
    Key::Numpad0, Key::Numpad1, Key::Numpad2, Key::Numpad3, Key::Numpad4, Key::Numpad5, Key::Numpad6,
    Key::Numpad7, Key::Numpad8, Key::Numpad9, Key::Cancel, Key::Clear, Key::Alt, Key::Pause,
    Key::Kana, Key::Hangul, Key::Junja, Key::Final, Key::Hanja, Key::Kanji, Key::Convert,
    Key::Select, Key::Print, Key::Execute, Key::Snapshot, Key::Insert, Key::Help, Key::Sleep,
    Key::Separator, Key::Scroll, Key::NumLock, Key::RWin, Key::Apps, Key::Multiply, Key::Add,
    Key::Subtract, Key::Decimal, Key::Divide, Key::Equals, Key::NumpadEnter, Key::RightShift,
    Key::RightControl, Key::RightAlt};
// control_key looks keys up by position, so a missing or extra entry would shift all later ones.
// This check catches a wrong length, but not two entries swapped.
static_assert(std::size(kControlKeys) == 75);

std::int64_t elapsed_ms(Clock::time_point since, Clock::time_point now) {
  if (now <= since) return 0;  // a down time in the future counts as held for no time
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

// Unicode scalar values end at 0x10FFFF and leave out the surrogates 0xD800 to 0xDFFF.
bool is_scalar_value(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

InputServiceSettings& input_service_settings() {
  static InputServiceSettings settings;
  return settings;
}

std::optional<InputKey> control_key(std::uint64_t number) {
  // Zero has to be turned away before the subtraction below, which would wrap around. Number 1
  // reads index 0 and number 75 reads index 74.
  if (number < 1 || number > std::size(kControlKeys)) return std::nullopt;
  return InputKey::named(kControlKeys[number - 1]);
}

void record_key_state(const HeldKey& key, bool down) {
  auto& keys = keys_down();
  std::lock_guard guard(keys.lock);
  if (down) {
    // A repeated down restarts the key's time. The clock function runs under the lock, so it must
    // not call back into the key record.
    keys.down_since[key] = input_service_settings().now();
  } else {
    keys.down_since.erase(key);
  }
}

void fix_key_down_timeout(bool force) {
  // The loop works on a copy because record_key_state takes the same non-recursive mutex; calling
  // it with the lock held would deadlock.
  std::map<HeldKey, Clock::time_point> copy;
  {
    auto& keys = keys_down();
    std::lock_guard guard(keys.lock);
    if (keys.down_since.empty()) return;
    copy = keys.down_since;
  }
  const auto now = input_service_settings().now();
  const auto timeout = input_service_settings().held_key_timeout.count();
  for (const auto& [key, since] : copy) {
    // With the default of 360000 ms, a key held for 359999 ms stays and one held for 360000 ms is
    // released.
    if (!force && elapsed_ms(since, now) < timeout) continue;
    // Removing the entry before queueing the release keeps the next sweep from queueing it again.
    record_key_state(key, false);
    // The task carries its own copy of the key, since the local map may be gone when it runs.
    platform::macos::main_queue()->async([key = key] { release_stuck_keys(key); });
  }
}

void fix_key_down_timeout_at_exit() {
  if (exiting().load()) return;
  exiting().store(true);
  fix_key_down_timeout(true);
  ZEV_INFO(kLogInputService, "fix_key_down_timeout_at_exit");
}

void release_stuck_keys(const HeldKey& held) {
  if (const auto* raw = std::get_if<RawKey>(&held)) {
    release_raw_key(RawKeyEvent{*raw, false});
    return;
  }
  const std::uint64_t code = std::get<KeyCode>(held).value;
  InputKey key;
  if (code < kFirstCharacterCode) {
    auto found = control_key(code);
    // Codes 0 and 76 to 9998 match no control key, so nothing is released for them.
    if (!found) return;
    key = *found;
  } else {
    // Code 10096 gives 97, the letter "a". A result that is not a scalar value, such as 0xD800, is
    // replaced by 0.
    const auto c = static_cast<std::uint32_t>(code - kFirstCharacterCode);
    key = InputKey::layout(is_scalar_value(c) ? c : 0);
  }
  {
    auto& shared = enigo::shared_input_backend();
    std::lock_guard guard(shared.lock);
    enigo::key_up(shared.backend, key);
  }
  ZEV_DEBUG(kLogInputService, "Fixed {} timeout", enigo::diagnostic_name(key));
}

void release_raw_key(const RawKeyEvent& event) {
  auto& state = simulation();
  std::lock_guard guard(state.lock);
  // The simulator runs with the lock held, so it must not call release_raw_key or
  // set_keyboard_simulator. In return, once set_keyboard_simulator has returned, the previous
  // simulator is no longer running through this path.
  if (state.simulator) {
    state.simulator(event);
    return;
  }
  // Without a simulator a key-down is dropped silently; only a lost key-up reaches the throttled
  // error line.
  if (event.down) return;
  if (auto text = state.uninitialised_throttle.pass("Failed to inject macOS key-up: virtual input is not initialized",
                                                    kRawKeyLogInterval, input_service_settings().log_now())) {
    ZEV_ERROR(kLogInputService, "{}", *text);
  }
}

void set_keyboard_simulator(std::function<void(const RawKeyEvent&)> simulator) {
  auto& state = simulation();
  std::lock_guard guard(state.lock);
  state.simulator = std::move(simulator);
}

std::vector<HeldKey> held_keys() {
  auto& keys = keys_down();
  std::lock_guard guard(keys.lock);
  std::vector<HeldKey> out;
  // Keys come out in map order, raw keys before key codes, not in the order they were pressed.
  for (const auto& [key, since] : keys.down_since) out.push_back(key);
  return out;
}

// The settings are left alone, so a test that replaced the clocks or the timeout has to put them
// back itself.
void reset_input_service_for_testing() {
  {
    auto& keys = keys_down();
    std::lock_guard guard(keys.lock);
    keys.down_since.clear();
  }
  exiting().store(false);
  auto& state = simulation();
  std::lock_guard guard(state.lock);
  state.simulator = nullptr;
  state.uninitialised_throttle.reset();
}

}  // namespace server::input_service
