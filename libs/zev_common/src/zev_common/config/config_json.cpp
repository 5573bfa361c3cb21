/*
 * Turns the configuration records and TOML values into JSON text and back. The writers append to a
 * string the caller passes in, going from record to member to value, so their output can be built
 * inside a larger message. The readers pull tokens from one JsonReader: from_text creates it, runs
 * the record's reader, requires the end of the text and turns a read error into
 * ErrorKind::InvalidData. A TOML date-time crosses as an object whose one key is kTomlDatetimeKey,
 * and on the way back its text is accepted only after a TOML parse. Writers and readers must agree
 * on these shapes, so a change to one side needs the other.
 */
#include "zev_common/config/config_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <nlohmann/json.hpp>

#include "zev_common/json/json_record.h"
#include "zev_common/utf8_text.h"

namespace zev_common::config {

namespace {

// The numeric order is the sort order of a table's members in toml_value_to_json: plain values
// first, then arrays of tables, then tables.
enum class EntryGroup { Plain = 0, ArrayOfTables = 1, Table = 2 };

// One table among the elements is enough to make an array an ArrayOfTables; an empty array, or one
// holding only scalars or nested arrays, counts as Plain.
EntryGroup group_of(const TomlItem& value) {
  if (value.kind == TomlItem::Kind::Table) return EntryGroup::Table;
  if (value.kind == TomlItem::Kind::Array) {
    for (const TomlItem& element : value.items) {
      if (element.kind == TomlItem::Kind::Table) return EntryGroup::ArrayOfTables;
    }
  }
  return EntryGroup::Plain;
}

// A date-time text is one TOML date, time or date-time and nothing else.
Result<TomlItem> datetime_from_text(std::string_view text) {
  // The text is pasted into a TOML document below, so this filter must come first: without it a
  // line break, a quote or a '#' could add to or cut off that document. Empty text is refused here
  // too.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.' || c == '+' || c == ' ' || c == 'T' ||
           c == 't' || c == 'Z' || c == 'z';
  });
  if (plain) {
    // A parse failure throws; the empty handler lets it fall through to the same error as a text
    // the filter refused.
    try {
      const toml::table parsed = toml::parse(fmt::format("v = {}", text));
      const toml::node* node = parsed.get("v");
      // The filter alone admits texts that are no date: "12" passes it but parses as an integer,
      // so the node's type decides.
      if (parsed.size() == 1 && node && (node->is_date() || node->is_time() || node->is_date_time())) {
        return TomlItem::from_node(*node);
      }
    } catch (const std::exception&) {
    }
  }
  return fail(ErrorKind::InvalidData, fmt::format("invalid TOML date-time \"{}\"", text));
}

}  // namespace

// Appends the text with its quotes and escapes. The replace handler puts U+FFFD in place of
// invalid UTF-8, where the library's default would throw.
void append_json_string(std::string_view text, std::string& out) {
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void toml_value_to_json(const TomlItem& value, std::string& out) {
  switch (value.kind) {
    case TomlItem::Kind::String: append_json_string(value.text, out); return;
    case TomlItem::Kind::Integer: out += std::to_string(value.integer); return;
    // JSON has no spelling for infinity or NaN, so these are written as null.
    case TomlItem::Kind::Float: out += std::isfinite(value.number) ? nlohmann::json(value.number).dump() : "null"; return;
    case TomlItem::Kind::Boolean: out += value.boolean ? "true" : "false"; return;
    // A one-key object keeps a date-time distinct from a string with the same characters;
    // read_toml_value recognises it by that key.
    case TomlItem::Kind::Raw:
      out += "{";
      append_json_string(kTomlDatetimeKey, out);
      out += ":";
      append_json_string(value.text, out);
      out += "}";
      return;
    case TomlItem::Kind::Array: {
      out += "[";
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i) out += ",";
        toml_value_to_json(value.items[i], out);
      }
      out += "]";
      return;
    }
    case TomlItem::Kind::Table: {
      // Indices are sorted instead of the members, since the value is const and its keys and items
      // lie in parallel vectors. Taking the shorter length keeps each index valid in both.
      std::vector<size_t> order(std::min(value.keys.size(), value.items.size()));
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      // Group first, then key by byte order, at each level of nesting. Members b = 1, a = {} and c
      // = 2 come out as b, c, a, because the table a sorts behind the plain values.
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto ga = group_of(value.items[a]), gb = group_of(value.items[b]);
        return ga != gb ? ga < gb : value.keys[a] < value.keys[b];
      });
      out += "{";
      for (size_t i = 0; i < order.size(); ++i) {
        if (i) out += ",";
        append_json_string(value.keys[order[i]], out);
        out += ":";
        toml_value_to_json(value.items[order[i]], out);
      }
      out += "}";
      return;
    }
  }
}

}  // namespace zev_common::config

namespace zev_common::config {

namespace {

// ---- writing ----

void key_value(std::string_view key, std::string& out) {
  // The key goes out unescaped, so it must hold no quote, backslash or control character. Keys
  // that come from data go through append_json_string instead, as in map_json.
  out += '"';
  out += key;  // member names are plain ASCII
  out += "\":";
}

void text_member(std::string_view key, std::string_view value, std::string& out) {
  key_value(key, out);
  append_json_string(value, out);
}

// Bytes are written as decimal numbers, not as text: the bytes 1 and 255 give [1,255], and an
// empty vector gives [].
void bytes_json(const std::vector<uint8_t>& bytes, std::string& out) {
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

// Entries follow the map's own iteration order. The callback must append exactly one JSON value,
// as the commas and colons are placed here.
template <typename Map, typename WriteValue>
void map_json(const Map& map, std::string& out, WriteValue write_value) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ',';
    first = false;
    append_json_string(key, out);
    out += ':';
    write_value(value, out);
  }
  out += '}';
}

}  // namespace

// An empty id is left out, while the other members are written even when empty. The optional
// member brings its own trailing comma, which is valid only because enc_id follows
// unconditionally.
void config_to_json(const Config& config, std::string& out) {
  out += '{';
  if (!config.id.empty()) {
    text_member("id", config.id, out);
    out += ',';
  }
  text_member("enc_id", config.enc_id, out);
  out += ',';
  text_member("password", config.password, out);
  out += ',';
  text_member("salt", config.salt, out);
  out += ',';
  key_value("key_pair", out);
  // The pair is an array, secret key first, matching the member order described for KeyPair and
  // its array record form below. Swapping the two here would swap the keys on reading.
  out += '[';
  bytes_json(config.key_pair.secret_key, out);
  out += ',';
  bytes_json(config.key_pair.public_key, out);
  out += "],";
  key_value("key_confirmed", out);
  out += config.key_confirmed ? "true" : "false";
  out += ',';
  key_value("keys_confirmed", out);
  map_json(config.keys_confirmed, out, [](bool v, std::string& o) { o += v ? "true" : "false"; });
  out += '}';
}

// The two optional members each append their own trailing comma, so an unconditional member must
// stay behind them; socks and options do that here. An absent trusted_devices_v2 is omitted,
// whereas an absent proxy is written as null.
void config2_to_json(const Config2& config2, std::string& out) {
  out += '{';
  text_member("rendezvous_server", config2.rendezvous_server, out);
  out += ',';
  key_value("nat_type", out);
  out += std::to_string(config2.nat_type);
  out += ',';
  key_value("serial", out);
  out += std::to_string(config2.serial);
  out += ',';
  text_member("unlock_pin", config2.unlock_pin, out);
  out += ',';
  if (!config2.trusted_devices.empty()) {
    text_member("trusted_devices", config2.trusted_devices, out);
    out += ',';
  }
  if (config2.trusted_devices_v2) {
    key_value("trusted_devices_v2", out);
    toml_value_to_json(*config2.trusted_devices_v2, out);
    out += ',';
  }
  key_value("socks", out);
  socks5_server_to_json(config2.socks, out);
  out += ',';
  key_value("options", out);
  map_json(config2.options, out, [](const std::string& v, std::string& o) { append_json_string(v, o); });
  out += '}';
}

void socks5_server_to_json(const std::optional<Socks5Server>& server, std::string& out) {
  if (!server) {
    out += "null";
    return;
  }
  out += '{';
  text_member("proxy", server->proxy, out);
  out += ',';
  text_member("username", server->username, out);
  out += ',';
  text_member("password", server->password, out);
  out += '}';
}

// No pair gives null, otherwise a two-element array with Config first, which is the order
// read_pair expects.
void sync_config_pair_to_json(const std::optional<SyncConfigPair>& pair, std::string& out) {
  if (!pair) {
    out += "null";
    return;
  }
  out += '[';
  config_to_json(pair->first, out);
  out += ',';
  config2_to_json(pair->second, out);
  out += ']';
}

// Appends only the member "c", so the caller supplies the braces of the enclosing object. Pass
// c_is_first as false when a member already precedes it, which adds the separating comma. Without
// a pair the member is still written, as "c":null.
void serialize_sync_config_json(std::string& message, const std::optional<SyncConfigPair>& pair, bool c_is_first) {
  if (!c_is_first) message += ',';
  key_value("c", message);
  sync_config_pair_to_json(pair, message);
}

}  // namespace zev_common::config

namespace zev_common::config {

namespace {

using json::JsonReader;
using json::ReadErrorKind;
using json::ReadResult;
using json::ReadStatus;
using json::Token;
using json::TokenKind;

// Builds the failure as a ReadStatus. Functions with another result type take its error() and wrap
// it again in std::unexpected.
ReadStatus invalid(const JsonReader& r, std::string message, const Token& at) {
  return std::unexpected(r.error_at(ReadErrorKind::InvalidValue, std::move(message), at));
}

// A number as the store tells numbers apart: whole numbers that fit 64 bits
// (with or without sign) and the rest, read as a double.
struct Number {
  // Only the value field that belongs to `kind` is set; the other two stay zero.
  enum class Kind : uint8_t { Unsigned, Negative, Float } kind = Kind::Unsigned;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  double float_value = 0;
};

// Sorts a number token into the three kinds. Zero with a minus sign, "-0", counts as Unsigned 0,
// and whole numbers too large for 64 bits fall through to the double.
ReadResult<Number> number_of(const JsonReader& r, const Token& t) {
  Number n;
  if (t.integer && !t.big && (!t.negative || t.magnitude == 0)) {
    n.unsigned_value = t.magnitude;
    return n;
  }
  // Only negative whole numbers get this far without being big. Subtracting in unsigned arithmetic
  // avoids signed overflow at the limit: magnitude 5 becomes -5, and magnitude 2^63 becomes
  // INT64_MIN, which has no positive counterpart in int64_t. One step lower is read as a double.
  if (t.integer && !t.big && t.magnitude <= (uint64_t{1} << 63)) {
    n.kind = Number::Kind::Negative;
    n.signed_value = static_cast<int64_t>(0 - t.magnitude);
    return n;
  }
  n.kind = Number::Kind::Float;
  // strtod needs a terminated string, hence the copy. A number beyond the range of a double, such
  // as 1e400, comes back infinite and is refused on the next line.
  n.float_value = std::strtod(std::string(t.text).c_str(), nullptr);
  if (!std::isfinite(n.float_value)) return std::unexpected(invalid(r, fmt::format("number overflow parsing '{}'", t.text), t).error());
  return n;
}

// What the store refuses in any token of a record, read or skipped.
ReadStatus check_token(const JsonReader& r, const Token& t) {
  if ((t.kind == TokenKind::String || t.kind == TokenKind::Key) && t.lone_surrogate) {
    return invalid(r, "lone surrogate in a string", t);
  }
  if (t.kind == TokenKind::Number) {
    // The converted number is thrown away; the call is made only for its overflow check.
    if (auto n = number_of(r, t); !n) return std::unexpected(std::move(n.error()));
  }
  return {};
}

// Takes the next token and applies check_token to it, so callers can use the token's text or
// number without repeating those checks.
ReadResult<Token> next_checked(JsonReader& r) {
  auto t = r.next();
  if (!t) return t;
  if (auto checked = check_token(r, *t); !checked) return std::unexpected(std::move(checked.error()));
  return t;
}

}  // namespace

// The records as they cross the IPC channel: objects, or arrays of their
// members in order (shorter arrays leave the rest at their defaults). A
// mistyped member takes its default; the grants (a text) and the proxy are of
// their type or null.
BOOST_DESCRIBE_STRUCT(KeyPair, (), (secret_key, public_key))
ZEV_JSON_RECORD(KeyPair, .form = json::RecordForm::Array)
ZEV_JSON_RECORD(Config, .form = json::RecordForm::ObjectOrArray, .rule = json::FieldRule::Lenient, .checked = true)
ZEV_JSON_RECORD(Socks5Server, .form = json::RecordForm::ObjectOrArray, .rule = json::FieldRule::Lenient,
                .checked = true)
ZEV_JSON_RECORD(Config2, .form = json::RecordForm::ObjectOrArray, .rule = json::FieldRule::Lenient,
                .optional = "trusted_devices_v2 socks", .checked = true)

// The grants cross the channel only in the form they are stored in, a text:
// any other TOML value would be refused where it is used anyway, and reading
// one would cost a heap object per element of the array sent.
ReadStatus read_value(JsonReader& r, TomlItem& out) {
  auto t = next_checked(r);
  if (!t) return std::unexpected(std::move(t.error()));
  if (t->kind != TokenKind::String) return std::unexpected(json::type_error(r, *t, "the text of the grants"));
  out = TomlItem::string(std::string(t->text));
  return {};
}

namespace {

// Both records are read into a local pair, and `out` is assigned only after the ZEV_JSON_TRY step.
// The index picks the type: element 0 is the Config, element 1 the Config2.
ReadStatus read_pair(JsonReader& r, SyncConfigPair& out) {
  SyncConfigPair pair;
  ZEV_JSON_TRY(json::read_fixed_array(r, 2, "a tuple of size 2", [&](size_t i) {
    return i == 0 ? json::read_record(r, pair.first) : json::read_record(r, pair.second);
  }));
  out = std::move(pair);
  return {};
}

// Reads one value of `text` with `read`, then requires the end of the text.
template <typename T, typename Read>
Result<T> from_text(std::string_view text, int max_depth, Read read) {
  // The reader checks UTF-8 inside strings and refuses any other byte
  // outside ASCII, so only a failed read needs the whole-text check.
  JsonReader r(text, max_depth, json::kMaxMessageItems);
  T out{};
  ReadStatus status = read(r, out);
  // The end of the text is checked only after a successful read, so an earlier error is not
  // overwritten by a later one.
  if (status) status = r.finish();
  if (!status) {
    // Invalid UTF-8 anywhere in the text takes precedence over the reader's own message, which
    // might otherwise describe just a side effect of the bad byte.
    if (!is_valid_utf8(text)) return fail(ErrorKind::InvalidData, "malformed JSON: invalid UTF-8");
    return fail(ErrorKind::InvalidData, status.error().message);
  }
  return out;
}

}  // namespace

// Reads exactly one value of any TOML kind, calling itself for array elements and table members.
// An error at any level ends the whole read, and no partial array or table is returned.
ReadResult<TomlItem> read_toml_value(JsonReader& r) {
  auto t = next_checked(r);
  if (!t) return std::unexpected(std::move(t.error()));
  switch (t->kind) {
    case TokenKind::Null: return std::unexpected(invalid(r, "null is no TOML value", *t).error());
    case TokenKind::True:
    case TokenKind::False: return TomlItem::boolean_value(t->kind == TokenKind::True);
    case TokenKind::Number: {
      // Dereferenced without a check because next_checked has already run number_of on this token
      // and would have failed on an overflow.
      const Number n = *number_of(r, *t);
      if (n.kind == Number::Kind::Unsigned) {
        // TOML integers are signed 64-bit here: 9223372036854775807 is accepted, while
        // 9223372036854775808 is refused instead of silently losing precision as a float.
        if (n.unsigned_value > static_cast<uint64_t>(INT64_MAX)) {
          return std::unexpected(invalid(r, fmt::format("integer {} is out of range", n.unsigned_value), *t).error());
        }
        return TomlItem::integer_value(static_cast<int64_t>(n.unsigned_value));
      }
      if (n.kind == Number::Kind::Negative) return TomlItem::integer_value(n.signed_value);
      return TomlItem::float_value(n.float_value);
    }
    case TokenKind::String: return TomlItem::string(std::string(t->text));
    case TokenKind::ArrayBegin: {
      TomlItem array = TomlItem::array();
      while (true) {
        // Peeking leaves the element's first token for the recursive call, which also checks it.
        // The closing bracket is only seen here and is consumed after the loop.
        auto next = r.peek();
        if (!next) return std::unexpected(std::move(next.error()));
        if ((*next)->kind == TokenKind::ArrayEnd) break;
        auto element = read_toml_value(r);
        if (!element) return element;
        array.items.push_back(std::move(*element));
      }
      (void)r.next();
      return array;
    }
    case TokenKind::ObjectBegin: {
      TomlItem table = TomlItem::table();
      // Holds the keys met so far in this object alone; nested objects get their own set, so the
      // same name may recur at another level.
      std::set<std::string, std::less<>> seen;
      for (bool first = true;; first = false) {
        auto key = next_checked(r);
        if (!key) return std::unexpected(std::move(key.error()));
        if (key->kind == TokenKind::ObjectEnd) break;
        std::string name(key->text);
        // Only the first key can mark a date-time. In a later position the same name is an
        // ordinary member.
        if (first && name == kTomlDatetimeKey) {
          auto text = next_checked(r);
          if (!text) return std::unexpected(std::move(text.error()));
          if (text->kind != TokenKind::String) return std::unexpected(invalid(r, "expected a TOML date-time", *text).error());
          const std::string datetime(text->text);
          // The object must close right after the text, so a date-time object with a second member
          // is refused and not read as a table.
          auto end = next_checked(r);
          if (!end) return std::unexpected(std::move(end.error()));
          if (end->kind != TokenKind::ObjectEnd) return std::unexpected(invalid(r, "expected a TOML date-time", *end).error());
          auto item = datetime_from_text(datetime);
          if (!item) return std::unexpected(invalid(r, item.error().message, *end).error());
          return std::move(*item);
        }
        // The key is recorded before its value is read, so {"a":1,"a":2} fails at the second "a"
        // and neither value wins.
        if (!seen.insert(name).second) {
          return std::unexpected(
              r.error_at(ReadErrorKind::DuplicateField, fmt::format("duplicate key `{}`", name), *key));
        }
        auto value = read_toml_value(r);
        if (!value) return value;
        table.set(name, std::move(*value));
      }
      return table;
    }
    // Reached by tokens that cannot start a value, such as a closing bracket where a member's
    // value should be.
    default: return std::unexpected(invalid(r, "not a TOML value", *t).error());
  }
}

json::ReadStatus read_value(JsonReader& r, SyncConfigPair& out) { return read_pair(r, out); }

// The json:: qualifier matters: an unqualified call could resolve to this very function and
// recurse without end.
json::ReadStatus read_value(JsonReader& r, std::optional<Socks5Server>& out) { return json::read_value(r, out); }

Result<Config> config_from_json(std::string_view text, int max_depth) {
  return from_text<Config>(text, max_depth, [](JsonReader& r, Config& out) { return json::read_record(r, out); });
}

Result<Config2> config2_from_json(std::string_view text, int max_depth) {
  return from_text<Config2>(text, max_depth, [](JsonReader& r, Config2& out) { return json::read_record(r, out); });
}

// An empty optional is a successful read of null, meaning no proxy; a failed Result means the text
// was unusable. Callers must test the two separately.
Result<std::optional<Socks5Server>> socks5_server_from_json(std::string_view text, int max_depth) {
  return from_text<std::optional<Socks5Server>>(
      text, max_depth, [](JsonReader& r, std::optional<Socks5Server>& out) { return json::read_value(r, out); });
}

// Expects the bare value, null or the two-element array, and not the "c": name that
// serialize_sync_config_json puts in front of it.
Result<std::optional<SyncConfigPair>> sync_config_from_json(std::string_view text, int max_depth) {
  return from_text<std::optional<SyncConfigPair>>(
      text, max_depth, [](JsonReader& r, std::optional<SyncConfigPair>& out) { return json::read_value(r, out); });
}

// Gives the same text as sync_config_pair_to_json does for a pair that is present, so the two must
// change together.
void write_value(std::string& out, const SyncConfigPair& v) {
  out.push_back('[');
  config_to_json(v.first, out);
  out.push_back(',');
  config2_to_json(v.second, out);
  out.push_back(']');
}

void write_value(std::string& out, const std::optional<Socks5Server>& v) { socks5_server_to_json(v, out); }

}  // namespace zev_common::config
