#pragma once
// Typed reads of fields of decoded JSON objects, for records that come from
// the core or the account server. A missing key or null reads as the default;
// a present value of the wrong type is an error naming the key.

#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace ui {

using JsonRead = std::expected<void, QString>;

// A text field: the empty text when missing or null.
std::expected<QString, QString> json_text(const nlohmann::json& object, const char* key);
// A text field that may be absent: none when missing or null.
std::expected<std::optional<QString>, QString> json_optional_text(const nlohmann::json& object, const char* key);
// A field that must be a bool when present; `fallback` when missing or null.
std::expected<bool, QString> json_bool(const nlohmann::json& object, const char* key, std::optional<bool> fallback);
// An integer field; `fallback` when missing or null, none for a required one.
std::expected<int64_t, QString> json_integer(const nlohmann::json& object, const char* key,
                                             std::optional<int64_t> fallback);

// The text form of a value: a text as it is, null as the empty text, anything
// else as its JSON encoding.
QString json_text_form(const nlohmann::json& value);

// How deep decoded JSON may nest: records from the core and the account
// server stay within a few levels.
inline constexpr int kMaxJsonDepth = 128;

// Decodes `text`; on failure the parser's message without the text it
// stopped in, or a text naming the bound for JSON nested deeper than
// kMaxJsonDepth.
std::expected<nlohmann::json, QString> json_decode(const QString& text);

inline QString to_qstring(const std::string& text) { return QString::fromStdString(text); }

}  // namespace ui
