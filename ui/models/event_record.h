#pragma once
// Reads of the fields of the core's event records. The core writes most
// values as texts; a field that is missing or of another type reads as
// nothing, so that a malformed record never throws out of a handler.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace ui {

// The field `key` of `evt`; null when missing or when `evt` is no object.
const nlohmann::json& eventField(const nlohmann::json& evt, const char* key);
// Whether `evt` has the field at all, null included.
inline bool eventHas(const nlohmann::json& evt, const char* key) { return evt.is_object() && evt.contains(key); }
// A field of a session event when it is a JSON string; empty otherwise.
QString eventString(const nlohmann::json& evt, const char* key);
// The text of a value that is a JSON string; empty otherwise.
QString stringOf(const nlohmann::json& value);
// A number as a double; none for any other value.
std::optional<double> doubleOf(const nlohmann::json& value);
// A number that is whole and within int's range; `fallback` otherwise.
int intOf(const nlohmann::json& value, int fallback = 0);
// A bool; `fallback` for any other value.
inline bool boolOf(const nlohmann::json& value, bool fallback = false) {
  return value.is_boolean() ? value.get<bool>() : fallback;
}
// A text, number or bool as the text it reads as; empty for anything else.
QString scalarText(const nlohmann::json& value);
// The event as one compact line, keys sorted.
QString eventLogText(const nlohmann::json& evt);

}  // namespace ui
