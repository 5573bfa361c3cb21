#pragma once
// Input and control payloads of the IPC message: keyboard, mouse and control
// requests, with the key and mouse-button names they carry.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/describe/class.hpp>

#include "enigo/input_key.h"
#include "ipc/content_types.h"

namespace ipc {

// The key type is the input back end's: its order is the order the back
// end's key-code table and these names index by.
using Key = enigo::Key;
using InputKey = enigo::InputKey;
using enigo::kKeyCount;

// The name of a key as the JSON text spells it.
std::string_view key_name(Key key);

enum class MouseButton : std::uint8_t {
  Left, Middle, Right, Back, Forward, ScrollUp, ScrollDown, ScrollLeft, ScrollRight
};

namespace keyboard {
struct Sequence {
  static constexpr std::string_view kName = "Sequence";
  std::string value;
  bool operator==(const Sequence&) const = default;
};
struct KeyDown {
  static constexpr std::string_view kName = "KeyDown";
  InputKey value;
  bool operator==(const KeyDown&) const = default;
};
struct KeyUp {
  static constexpr std::string_view kName = "KeyUp";
  InputKey value;
  bool operator==(const KeyUp&) const = default;
};
struct KeyClick {
  static constexpr std::string_view kName = "KeyClick";
  InputKey value;
  bool operator==(const KeyClick&) const = default;
};
// Asks whether the key is down.
struct GetKeyState {
  static constexpr std::string_view kName = "GetKeyState";
  InputKey value;
  bool operator==(const GetKeyState&) const = default;
};
}  // namespace keyboard

using DataKeyboard =
    std::variant<keyboard::Sequence, keyboard::KeyDown, keyboard::KeyUp, keyboard::KeyClick, keyboard::GetKeyState>;

namespace keyboard_response {
// Whether the key asked about is down.
struct GetKeyState {
  static constexpr std::string_view kName = "GetKeyState";
  bool value = false;
  bool operator==(const GetKeyState&) const = default;
};
}  // namespace keyboard_response

using DataKeyboardResponse = std::variant<keyboard_response::GetKeyState>;

namespace mouse {
struct MoveTo {
  static constexpr std::string_view kName = "MoveTo";
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MoveTo&) const = default;
};
BOOST_DESCRIBE_STRUCT(MoveTo, (), (x, y))
struct MoveRelative {
  static constexpr std::string_view kName = "MoveRelative";
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const MoveRelative&) const = default;
};
BOOST_DESCRIBE_STRUCT(MoveRelative, (), (dx, dy))
struct Down {
  static constexpr std::string_view kName = "Down";
  MouseButton value = MouseButton::Left;
  bool operator==(const Down&) const = default;
};
struct Up {
  static constexpr std::string_view kName = "Up";
  MouseButton value = MouseButton::Left;
  bool operator==(const Up&) const = default;
};
struct Click {
  static constexpr std::string_view kName = "Click";
  MouseButton value = MouseButton::Left;
  bool operator==(const Click&) const = default;
};
struct ScrollX {
  static constexpr std::string_view kName = "ScrollX";
  std::int32_t value = 0;
  bool operator==(const ScrollX&) const = default;
};
struct ScrollY {
  static constexpr std::string_view kName = "ScrollY";
  std::int32_t value = 0;
  bool operator==(const ScrollY&) const = default;
};
struct Refresh {
  static constexpr std::string_view kName = "Refresh";
  bool operator==(const Refresh&) const = default;
};
}  // namespace mouse

using DataMouse = std::variant<mouse::MoveTo, mouse::MoveRelative, mouse::Down, mouse::Up, mouse::Click,
                               mouse::ScrollX, mouse::ScrollY, mouse::Refresh>;

namespace control {
// The bounds of the coordinate range.
struct Resolution {
  static constexpr std::string_view kName = "Resolution";
  std::int32_t minx = 0;
  std::int32_t maxx = 0;
  std::int32_t miny = 0;
  std::int32_t maxy = 0;
  bool operator==(const Resolution&) const = default;
};
BOOST_DESCRIBE_STRUCT(Resolution, (), (minx, maxx, miny, maxy))
}  // namespace control

using DataControl = std::variant<control::Resolution>;

// Each reader and writer sits in the namespace of its type, where the
// generic readers and writers find it.
ReadStatus read_value(JsonReader& r, InputKey& out);
void write_value(std::string& out, const InputKey& v);
ReadStatus read_value(JsonReader& r, MouseButton& out);
void write_value(std::string& out, MouseButton v);
namespace keyboard {
ReadStatus read_value(JsonReader& r, DataKeyboard& out);
void write_value(std::string& out, const DataKeyboard& v);
}  // namespace keyboard
namespace keyboard_response {
ReadStatus read_value(JsonReader& r, DataKeyboardResponse& out);
void write_value(std::string& out, const DataKeyboardResponse& v);
}  // namespace keyboard_response
namespace mouse {
ReadStatus read_value(JsonReader& r, MoveTo& out);
void write_value(std::string& out, const MoveTo& v);
ReadStatus read_value(JsonReader& r, MoveRelative& out);
void write_value(std::string& out, const MoveRelative& v);
ReadStatus read_value(JsonReader& r, DataMouse& out);
void write_value(std::string& out, const DataMouse& v);
}  // namespace mouse
namespace control {
ReadStatus read_value(JsonReader& r, Resolution& out);
void write_value(std::string& out, const Resolution& v);
ReadStatus read_value(JsonReader& r, DataControl& out);
void write_value(std::string& out, const DataControl& v);
}  // namespace control

}  // namespace ipc
