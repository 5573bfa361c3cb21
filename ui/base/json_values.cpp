/*
 * Moves numbers between JSON and C++ without silently changing their value, and turns Qt variants
 * into JSON. json_integral is the strict reader that json_int_or narrows further; json_number
 * writes whole doubles as integers, and the two recursive converters apply it at every depth.
 */
#include "base/json_values.h"

#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace ui {

namespace {

// Doubles below this are integers exactly as written.
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53

}  // namespace

std::optional<int64_t> json_integral(const nlohmann::json& value) {
  // Asked first because is_number_integer is also true for unsigned values, and reading one above
  // the int64 range as signed would wrap to a negative number.
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  // A whole double counts as an integer: 5.0 gives 5, while 5.5, NaN and infinity give none.
  const double d = value.get<double>();
  // 2^63 is the first double past int64.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(d);
}

QString json_string_or_empty(const nlohmann::json& value) {
  return value.is_string() ? QString::fromStdString(value.get_ref<const std::string&>()) : QString();
}

int json_int_or(const nlohmann::json& value, int fallback) {
  const auto n = json_integral(value);
  // 3000000000 fits int64 but not int, so it gives the fallback instead of a truncated value.
  if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return fallback;
  return static_cast<int>(*n);
}

nlohmann::json json_number(double value) {
  // 3.0 becomes 3 and 0.5 stays a double. 2^53 itself is left out, since 2^53 + 1 rounds to the
  // same double.
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kExactIntegers) {
    return static_cast<int64_t>(value);
  }
  return value;
}

nlohmann::json json_plain_numbers(nlohmann::json value) {
  if (value.is_number_float()) return json_number(value.get<double>());
  if (value.is_structured()) {
    // Arrays and objects are rewritten in place, each item moved out, converted and put back;
    // object keys stay as they are.
    for (auto& item : value) item = json_plain_numbers(std::move(item));
  }
  return value;
}

nlohmann::json json_from_variant(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: return nullptr;
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return value.toULongLong();
    case QMetaType::Float:
    case QMetaType::Double: return json_number(value.toDouble());
    case QMetaType::QVariantMap: {
      auto out = nlohmann::json::object();
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) out[it.key().toStdString()] = json_from_variant(it.value());
      return out;
    }
    case QMetaType::QVariantHash: {
      auto out = nlohmann::json::object();
      const QVariantHash hash = value.toHash();
      // The hash has no fixed order, but the JSON object sorts its keys, so equal hashes give
      // equal text.
      for (auto it = hash.begin(); it != hash.end(); ++it) out[it.key().toStdString()] = json_from_variant(it.value());
      return out;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      auto out = nlohmann::json::array();
      for (const QVariant& item : value.toList()) out.push_back(json_from_variant(item));
      return out;
    }
    // Other types go through their text form; one that QVariant cannot convert to text becomes an
    // empty string.
    default: return value.toString().toStdString();
  }
}

}  // namespace ui
