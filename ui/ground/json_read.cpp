/*
 * Reads typed values out of JSON objects and turns JSON text into values, giving failures back as
 * readable messages in std::expected. The four getters share one lookup, so a missing key, a null
 * and a container that is no object look the same to them; they differ in what they make of that
 * case. Decoding bounds the nesting depth before the parser runs.
 */
#include "ground/json_read.h"

namespace ui {

namespace {

QString wrong_type(const char* key, const char* expected, const nlohmann::json& value) {
  // A text under "port" read as an integer gives: "port" is string, not an integer. The single arg
  // call fills all three places at once, so a % in the key is not taken as a place.
  return QStringLiteral("\"%1\" is %2, not %3")
      .arg(QString::fromLatin1(key), QString::fromLatin1(value.type_name()), QString::fromLatin1(expected));
}

// The pointer leads into the object and is good only while that object is alive and unchanged.
const nlohmann::json* field(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::expected<QString, QString> json_text(const nlohmann::json& object, const char* key) {
  const auto* value = field(object, key);
  // Missing and empty text look alike here; json_optional_text keeps them apart.
  if (!value) return QString();
  if (!value->is_string()) return std::unexpected(wrong_type(key, "text", *value));
  return to_qstring(value->get_ref<const std::string&>());
}

std::expected<std::optional<QString>, QString> json_optional_text(const nlohmann::json& object, const char* key) {
  const auto* value = field(object, key);
  if (!value) return std::optional<QString>();
  if (!value->is_string()) return std::unexpected(wrong_type(key, "text", *value));
  return std::optional<QString>(to_qstring(value->get_ref<const std::string&>()));
}

std::expected<bool, QString> json_bool(const nlohmann::json& object, const char* key, std::optional<bool> fallback) {
  const auto* value = field(object, key);
  // The fallback covers a missing or null value only; a value of another type is an error even
  // with one.
  if (!value) {
    if (fallback) return *fallback;
    return std::unexpected(QStringLiteral("\"%1\" is missing").arg(QString::fromLatin1(key)));
  }
  if (!value->is_boolean()) return std::unexpected(wrong_type(key, "a bool", *value));
  return value->get<bool>();
}

std::expected<int64_t, QString> json_integer(const nlohmann::json& object, const char* key,
                                             std::optional<int64_t> fallback) {
  const auto* value = field(object, key);
  if (!value) {
    if (fallback) return *fallback;
    return std::unexpected(QStringLiteral("\"%1\" is missing").arg(QString::fromLatin1(key)));
  }
  // A number written as 3.0 is a float to the parser and is refused.
  if (!value->is_number_integer()) return std::unexpected(wrong_type(key, "an integer", *value));
  return value->get<int64_t>();
}

QString json_text_form(const nlohmann::json& value) {
  if (value.is_null()) return QString();
  if (value.is_string()) return to_qstring(value.get_ref<const std::string&>());
  return to_qstring(value.dump());
}

std::expected<nlohmann::json, QString> json_decode(const QString& text) {
  const std::string utf8 = text.toStdString();
  // Counted before parsing: the parser would build every level first.
  int depth = 0;
  bool inText = false;
  bool escaped = false;
  for (const char c : utf8) {
    // Brackets inside a string do not nest: {"a":"[["} has depth 1. The escape flag keeps an
    // escaped quote from ending the string.
    if (inText) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inText = false;
      }
    } else if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        return std::unexpected(QStringLiteral("The JSON is nested deeper than %1 levels").arg(kMaxJsonDepth));
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  try {
    return nlohmann::json::parse(utf8);
  } catch (const nlohmann::json::exception& e) {
    // The parser quotes the text it stopped in ("; last read: '...'"), which can be a token
    // or a password: the message keeps where and why, not what.
    std::string message = e.what();
    if (const auto quoted = message.find("; last read: "); quoted != std::string::npos) message.erase(quoted);
    return std::unexpected(QString::fromStdString(message));
  }
}

}  // namespace ui
