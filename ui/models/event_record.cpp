/*
 * Type-checked reads over nlohmann::json that yield an empty or fallback value on a mismatch, plus
 * text forms for display and logs.
 */
#include "models/event_record.h"

#include <QLocale>

#include <cmath>
#include <limits>

#include "ground/json_read.h"

namespace ui {

const nlohmann::json& eventField(const nlohmann::json& evt, const char* key) {
  // Static, so that the returned reference stays valid for a missing key; for a found key it
  // points into `evt` and lives no longer than that.
  static const nlohmann::json kNull;
  if (!evt.is_object()) return kNull;
  const auto it = evt.find(key);
  return it == evt.end() ? kNull : *it;
}

QString stringOf(const nlohmann::json& value) {
  return value.is_string() ? to_qstring(value.get_ref<const std::string&>()) : QString();
}

QString eventString(const nlohmann::json& evt, const char* key) { return stringOf(eventField(evt, key)); }

std::optional<double> doubleOf(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

int intOf(const nlohmann::json& value, int fallback) {
  const auto d = doubleOf(value);
  // 3.0 passes as 3, while 3.5, infinity and NaN give the fallback, NaN because it never equals
  // itself.
  if (!d || std::trunc(*d) != *d || *d < std::numeric_limits<int>::min() || *d > std::numeric_limits<int>::max()) {
    return fallback;
  }
  return static_cast<int>(*d);
}

QString scalarText(const nlohmann::json& value) {
  if (value.is_number_float()) return QString::number(value.get<double>(), 'g', QLocale::FloatingPointShortest);
  return value.is_structured() ? QString() : json_text_form(value);
}

QString eventLogText(const nlohmann::json& evt) { return to_qstring(evt.dump()); }

}  // namespace ui
