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
ZEV_JSON_RECORD(MoveTo, .form = RecordForm::Array)
struct MoveRelative {
  static constexpr std::string_view kName = "MoveRelative";
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const MoveRelative&) const = default;
};
BOOST_DESCRIBE_STRUCT(MoveRelative, (), (dx, dy))
ZEV_JSON_RECORD(MoveRelative, .form = RecordForm::Array)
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
ZEV_JSON_RECORD(Resolution)
}  // namespace control

using DataControl = std::variant<control::Resolution>;

// Records and tagged unions are read and written by the record templates.
// The rest has its own reader and writer, in the namespace of its type, where
// the generic ones find it.
ReadStatus read_value(JsonReader& r, MouseButton& out);
void write_value(std::string& out, MouseButton v);
ReadStatus read_input_key(JsonReader& r, InputKey& out);
void write_input_key(std::string& out, const InputKey& v);

}  // namespace ipc

// The key is the input library's own type.
namespace enigo {
ipc::ReadStatus read_value(ipc::JsonReader& r, InputKey& out);
void write_value(std::string& out, const InputKey& v);
}  // namespace enigo
