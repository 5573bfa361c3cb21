#pragma once
// The platform-neutral key of input injection: 80 named keys in a fixed order
// (the order the back end's key-code table and the IPC names index by), then
// `Layout` with one character and `Raw` with a platform key code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace enigo {

enum class Key : std::uint8_t {
  Alt, Backspace, CapsLock, Command, Control, Delete, DownArrow, End, Escape, F1, F10, F11, F12,
  F2, F3, F4, F5, F6, F7, F8, F9, Home, LeftArrow, Meta, Option, PageDown, PageUp, Return,
  RightArrow, Shift, Space, Super, Tab, UpArrow, Windows, Numpad0, Numpad1, Numpad2, Numpad3,
  Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9, Cancel, Clear, Pause, Kana, Hangul, Junja,
  Final, Hanja, Kanji, Convert, Select, Print, Execute, Snapshot, Insert, Help, Sleep, Separator,
  VolumeUp, VolumeDown, Mute, Scroll, NumLock, RWin, Apps, Multiply, Add, Subtract, Decimal,
  Divide, Equals, NumpadEnter, RightShift, RightControl, RightAlt, Layout, Raw
};

inline constexpr std::size_t kKeyCount = 82;

struct InputKey {
  Key key = Key::Alt;
  char32_t character = 0;     // Layout: one Unicode scalar value
  std::uint16_t raw_code = 0; // Raw: the platform key code

  static InputKey named(Key key) { return InputKey{key, 0, 0}; }
  static InputKey layout(char32_t character) { return InputKey{Key::Layout, character, 0}; }
  static InputKey raw(std::uint16_t code) { return InputKey{Key::Raw, 0, code}; }
  bool operator==(const InputKey&) const = default;
};

// The variant names, by position; also the keys' names in JSON.
inline constexpr std::array<std::string_view, kKeyCount> kKeyVariantNames{
    "Alt", "Backspace", "CapsLock", "Command", "Control", "Delete", "DownArrow", "End", "Escape",
    "F1", "F10", "F11", "F12", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "Home", "LeftArrow",
    "Meta", "Option", "PageDown", "PageUp", "Return", "RightArrow", "Shift", "Space", "Super",
    "Tab", "UpArrow", "Windows", "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5",
    "Numpad6", "Numpad7", "Numpad8", "Numpad9", "Cancel", "Clear", "Pause", "Kana", "Hangul",
    "Junja", "Final", "Hanja", "Kanji", "Convert", "Select", "Print", "Execute", "Snapshot",
    "Insert", "Help", "Sleep", "Separator", "VolumeUp", "VolumeDown", "Mute", "Scroll", "NumLock",
    "RWin", "Apps", "Multiply", "Add", "Subtract", "Decimal", "Divide", "Equals", "NumpadEnter",
    "RightShift", "RightControl", "RightAlt", "Layout", "Raw"};

// The variant's name ("Alt", ..., "Layout", "Raw").
std::string_view key_variant_name(Key key);

// The name log lines print: the variant name, `Layout('c')` with the
// character quoted and escaped, or `Raw(n)` with the decimal code.
std::string diagnostic_name(const InputKey& key);

}  // namespace enigo
