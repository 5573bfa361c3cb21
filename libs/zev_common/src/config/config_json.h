#pragma once
// The JSON form of the configuration records as they cross the IPC channel.
// Writing is compact and cannot fail. Reading is lenient member by member (a
// mistyped member takes its default) but refuses what the other side must
// never send: a repeated member, too many array elements, a record that is
// not an object or array, a faulty TOML value or proxy record. A reading
// error refuses the whole payload; the readers log nothing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "json_tree.h"
#include "result.h"

namespace zev_common::config {

// Name of the single member of the object that carries a TOML date-time.
inline constexpr std::string_view kTomlDatetimeKey = "$__toml_private_datetime";

// Appends the JSON form of a TOML value: NaN and the infinities as null,
// date-times as {"$__toml_private_datetime":"<TOML text>"}, table entries as
// plain values first, then arrays holding a table, then tables, each group by
// ascending key.
void toml_value_to_json(const toml::node& value, std::string& out);

// The TOML value of a JSON value. Errors: null anywhere, a whole number above
// the signed 64-bit range that still fits 64 bits, a repeated key, a faulty
// date-time object.
Result<std::unique_ptr<toml::node>> toml_value_from_json(const JsonNode& value);

// Appends a JSON string literal of the text (UTF-8; ill-formed bytes become U+FFFD).
void append_json_string(std::string_view text, std::string& out);

}  // namespace zev_common::config
