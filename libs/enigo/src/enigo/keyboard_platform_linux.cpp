// This build has no keyboard-event facility of the kind the back end posts
// to: creating the event source fails, so every key-up ends with the "event
// source is not initialized" error line, and the layout lookup falls back to
// the fixed ANSI table.
#include "enigo/keyboard_platform.h"

namespace enigo {

namespace {

class NoKeyboardPlatform final : public KeyboardPlatform {
 public:
  std::optional<double> double_click_interval_seconds() override { return std::nullopt; }
  bool create_event_source() override { return false; }
  std::optional<KeyboardEvent> create_keyboard_event(std::uint16_t, bool) override { return std::nullopt; }
  void post(const KeyboardEvent&) override {}
  std::optional<InputSourceInfo> copy_input_source(InputSourceKind) override { return std::nullopt; }
  std::optional<std::u16string> translate_key(const std::string&, std::uint16_t, std::uint32_t&) override {
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<KeyboardPlatform> make_default_keyboard_platform() {
  return std::make_unique<NoKeyboardPlatform>();
}

}  // namespace enigo
