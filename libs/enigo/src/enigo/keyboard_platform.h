#pragma once
// The platform services the keyboard back end needs: an event source and
// keyboard events to post, the system's double-click interval, and the
// keyboard input sources with their Unicode layout data. One implementation
// per platform (keyboard_platform_linux.cpp); tests drive their own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace enigo {

// A keyboard event as created from the event source, with the fields the
// back end sets before posting it.
struct KeyboardEvent {
  std::uint16_t key_code = 0;
  bool key_down = false;
  std::uint64_t flags = 0;             // the event's modifier flags
  std::int64_t source_user_data = 0;   // the source user-data field
};

// The input sources the layout lookup tries, in this order.
enum class InputSourceKind { CurrentKeyboard, CurrentKeyboardLayout, CurrentAsciiCapableLayout };

// What an input source reports; the source is released when this goes away.
struct InputSourceInfo {
  std::optional<std::string> layout_data;  // the Unicode key layout bytes, if the source has them
  std::optional<std::string> source_id;    // the input-source ID bytes (at most 255), if readable
};

class KeyboardPlatform {
 public:
  virtual ~KeyboardPlatform() = default;

  // The system's double-click interval in seconds; nothing when the class
  // that reports it is missing.
  virtual std::optional<double> double_click_interval_seconds() = 0;
  // Creates the combined-session event source; false when that fails.
  virtual bool create_event_source() = 0;
  // A keyboard event from the source with the flags the system gives it;
  // nothing when the event cannot be created.
  virtual std::optional<KeyboardEvent> create_keyboard_event(std::uint16_t key_code, bool key_down) = 0;
  // Posts the event at the HID event tap and releases it.
  virtual void post(const KeyboardEvent& event) = 0;
  // The current input source of that kind; nothing when there is none.
  virtual std::optional<InputSourceInfo> copy_input_source(InputSourceKind kind) = 0;
  // Translates one key code with the layout (display action, no modifiers,
  // the keyboard type of the machine, no dead-key output), carrying the
  // dead-key state; at most 4 UTF-16 units, nothing when translation fails.
  virtual std::optional<std::u16string> translate_key(const std::string& layout_data, std::uint16_t key_code,
                                                      std::uint32_t& dead_key_state) = 0;
  // The clock of the throttled error lines.
  virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
};

// The platform of this build.
std::unique_ptr<KeyboardPlatform> make_default_keyboard_platform();

}  // namespace enigo
