#pragma once
// The JSON form of the configuration records as they cross the IPC channel.
// Writing is compact and cannot fail. Reading, with the service's strict
// reader, is lenient member by member (a mistyped member takes its default)
// but refuses what the other side must never send: a repeated member, too
// many array elements, a record that is not an object or array, grants that
// are not a text, a faulty proxy record, a lone surrogate or a number beyond
// the double range anywhere in a record, more than kMaxMessageItems strings,
// keys, arrays and objects. A reading error refuses the whole payload; the
// readers log nothing.
#include <optional>
#include <string>
#include <string_view>

#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/toml_writer.h"
#include "zev_common/json/json_reader.h"
#include "zev_common/result.h"

namespace zev_common::config {

// Name of the single member of the object that carries a TOML date-time.
inline constexpr std::string_view kTomlDatetimeKey = "$__toml_private_datetime";

// Appends the JSON form of a TOML value: NaN and the infinities as null,
// date-times as {"$__toml_private_datetime":"<TOML text>"}, table entries as
// plain values first, then arrays holding a table, then tables, each group by
// ascending key.
void toml_value_to_json(const TomlItem& value, std::string& out);

// Reads the TOML value of the next JSON value. Errors: null anywhere, a whole
// number above the signed 64-bit range that still fits 64 bits, a repeated
// key (kind DuplicateField), a faulty date-time object.
json::ReadResult<TomlItem> read_toml_value(json::JsonReader& r);

// Nesting allowed in one IPC message, the message object included.
inline constexpr int kMaxMessageDepth = 127;

using SyncConfigPair = std::pair<Config, Config2>;

// Writing. The members of keys_confirmed and options come in map order, on
// which no reader relies.
void config_to_json(const Config& config, std::string& out);
void config2_to_json(const Config2& config2, std::string& out);
// JSON null for none, else {"proxy":...,"username":...,"password":...}.
void socks5_server_to_json(const std::optional<Socks5Server>& server, std::string& out);
// JSON null for none, else [<Config>,<Config2>].
void sync_config_pair_to_json(const std::optional<SyncConfigPair>& pair, std::string& out);
// Appends the member "c" of a SyncConfig message to the message object that
// the caller has opened and given its "t" member: a comma (none when "c" is
// the first member), "c", a colon and the pair or null.
void serialize_sync_config_json(std::string& message, const std::optional<SyncConfigPair>& pair,
                                bool c_is_first = false);

// Reading the contents of an IPC message from its reader: the pair is an
// array of exactly two records; a record is an object, or an array of its
// members in record order (shorter arrays leave the rest at their defaults).
// Errors name what was expected ("struct Config", "struct Config2",
// "struct Socks5Server", "a tuple of size 2") or the member given twice
// ("duplicate field `salt`", kind DuplicateField); they never leave the
// process. A value that is no array or object (nor null, for the proxy) is
// refused with kind InvalidType, any other fault with InvalidValue.
json::ReadStatus read_value(json::JsonReader& r, SyncConfigPair& out);
// JSON null gives no record.
json::ReadStatus read_value(json::JsonReader& r, std::optional<Socks5Server>& out);
void write_value(std::string& out, const SyncConfigPair& v);
void write_value(std::string& out, const std::optional<Socks5Server>& v);

// Reading the text of one value, as it stands in a message: `max_depth` is the
// nesting still allowed at that place, at most kMaxMessageDepth.
Result<Config> config_from_json(std::string_view text, int max_depth = kMaxMessageDepth);
Result<Config2> config2_from_json(std::string_view text, int max_depth = kMaxMessageDepth);
// JSON null gives no record.
Result<std::optional<Socks5Server>> socks5_server_from_json(std::string_view text, int max_depth = kMaxMessageDepth);
// JSON null gives no pair.
Result<std::optional<SyncConfigPair>> sync_config_from_json(std::string_view text, int max_depth = kMaxMessageDepth);

// Appends a JSON string literal of the text (UTF-8; ill-formed bytes become U+FFFD).
void append_json_string(std::string_view text, std::string& out);

}  // namespace zev_common::config
