#pragma once
// Keys the input service holds down on behalf of remote keyboards, and their
// release when the key-up never arrives: after the held-key timeout at a
// sweep, or all at once when the process is about to end.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "enigo/input_key.h"

namespace server::input_service {

inline constexpr std::string_view kLogInputService = "service::server::input_service";

// A key as the keyboard simulator names it.
struct RawKey {
  std::uint32_t value = 0;
  auto operator<=>(const RawKey&) const = default;
};
// Up to 9998 a control-key number, from 9999 up a character (code - 9999).
struct KeyCode {
  std::uint64_t value = 0;
  auto operator<=>(const KeyCode&) const = default;
};
using HeldKey = std::variant<RawKey, KeyCode>;

// A key event for the keyboard simulator.
struct RawKeyEvent {
  RawKey key;
  bool down = false;
};

struct InputServiceSettings {
  std::chrono::milliseconds held_key_timeout{360'000};
  // The monotonic clock keys are timed with.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // The clock of the throttled error line.
  std::function<std::chrono::steady_clock::time_point()> log_now = [] { return std::chrono::steady_clock::now(); };
};
InputServiceSettings& input_service_settings();

// The key of a control-key number 1 to 75; nothing for any other number.
std::optional<enigo::InputKey> control_key(std::uint64_t number);

// Down records the key with the current time (replacing an older one); up removes it.
void record_key_state(const HeldKey& key, bool down);
// Removes every key held at least the timeout (every key with `force`) and
// queues its release on the main queue. Holds the record's lock only while
// copying it.
void fix_key_down_timeout(bool force);
// The forced sweep, once per process; later calls do nothing.
void fix_key_down_timeout_at_exit();
// Releases one key: raw keys through the keyboard simulator, the others
// through the shared input back end under its lock.
void release_stuck_keys(const HeldKey& key);
// Hands the event to the keyboard simulator under the simulation lock, or
// logs (throttled) that there is none.
void release_raw_key(const RawKeyEvent& event);

// The keyboard simulator's event-posting target; empty until configured.
// Takes the simulation lock.
void set_keyboard_simulator(std::function<void(const RawKeyEvent&)> simulator);

// Tests: the keys recorded now, and a fresh record, exit flag and throttle.
std::vector<HeldKey> held_keys();
void reset_input_service_for_testing();

}  // namespace server::input_service
