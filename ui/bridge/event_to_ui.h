#pragma once
// Items of a session's stream and the cursor images the core keeps.

#include <QString>

#include <cstdint>
#include <variant>

#include "engine/native_value.h"

namespace ui {

// One session event as JSON text (an object with "name"), or "close".
struct EventToUI_Event {
  QString field0;
  friend bool operator==(const EventToUI_Event&, const EventToUI_Event&) = default;
};
// The display whose RGBA frame is ready to be read.
struct EventToUI_Rgba {
  int32_t field0 = 0;
  friend bool operator==(const EventToUI_Rgba&, const EventToUI_Rgba&) = default;
};
// The display now rendered into a texture; field1: a GPU texture (else a pixel buffer).
struct EventToUI_Texture {
  int32_t field0 = 0;
  bool field1 = false;
  friend bool operator==(const EventToUI_Texture&, const EventToUI_Texture&) = default;
};
// A cursor image: width x height pixels of R, G, B, A, row after row.
struct EventToUI_Cursor {
  QString id;
  int32_t hotx = 0;
  int32_t hoty = 0;
  int32_t width = 0;
  int32_t height = 0;
  engine::ByteData colors;
  friend bool operator==(const EventToUI_Cursor&, const EventToUI_Cursor&) = default;
};

using EventToUI = std::variant<EventToUI_Event, EventToUI_Rgba, EventToUI_Texture, EventToUI_Cursor>;

// Follows equality: equal items hash alike (pixels by content).
std::size_t hash_value(const EventToUI& item);

struct CursorShape {
  int32_t hotx = 0;
  int32_t hoty = 0;
  int32_t width = 0;
  int32_t height = 0;
  engine::ByteData colors;
};

}  // namespace ui

template <>
struct std::hash<ui::EventToUI> {
  std::size_t operator()(const ui::EventToUI& item) const { return ui::hash_value(item); }
};
