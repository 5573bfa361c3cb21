// Keys are posted to the X display through XTest. There are no keyboard
// input sources with layout data to read, so characters fall back to the
// fixed ANSI table; without an X display creating the event source fails and
// every key-up ends with the "event source is not initialized" error line.
#include "enigo/keyboard_platform.h"
#include "enigo/x11_input.h"

namespace enigo {

namespace {

class X11KeyboardPlatform final : public KeyboardPlatform {
 public:
  std::optional<double> double_click_interval_seconds() override { return std::nullopt; }
  bool create_event_source() override {
    if (!input_) input_ = X11Input::open();
    return input_ != nullptr;
  }
  std::optional<KeyboardEvent> create_keyboard_event(std::uint16_t key_code, bool key_down) override {
    if (!input_) return std::nullopt;
    return KeyboardEvent{key_code, key_down, 0, 0};
  }
  void post(const KeyboardEvent& event) override {
    if (input_) input_->mac_key(event.key_code, event.key_down);
  }
  std::optional<InputSourceInfo> copy_input_source(InputSourceKind) override { return std::nullopt; }
  std::optional<std::u16string> translate_key(const std::string&, std::uint16_t, std::uint32_t&) override {
    return std::nullopt;
  }

 private:
  std::unique_ptr<X11Input> input_;
};

}  // namespace

std::unique_ptr<KeyboardPlatform> make_default_keyboard_platform() {
  return std::make_unique<X11KeyboardPlatform>();
}

}  // namespace enigo
