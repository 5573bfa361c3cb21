#include "zev_common/config/config_json.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zev_common::config {

namespace {

enum class EntryGroup { Plain = 0, ArrayOfTables = 1, Table = 2 };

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
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.' || c == '+' || c == ' ' || c == 'T' ||
           c == 't' || c == 'Z' || c == 'z';
  });
  if (plain) {
    try {
      const toml::table parsed = toml::parse(fmt::format("v = {}", text));
      const toml::node* node = parsed.get("v");
      if (parsed.size() == 1 && node && (node->is_date() || node->is_time() || node->is_date_time())) {
        return TomlItem::from_node(*node);
      }
    } catch (const std::exception&) {
    }
  }
  return fail(ErrorKind::InvalidData, fmt::format("invalid TOML date-time \"{}\"", text));
}

}  // namespace

void append_json_string(std::string_view text, std::string& out) {
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void toml_value_to_json(const TomlItem& value, std::string& out) {
  switch (value.kind) {
    case TomlItem::Kind::String: append_json_string(value.text, out); return;
    case TomlItem::Kind::Integer: out += std::to_string(value.integer); return;
    case TomlItem::Kind::Float: out += std::isfinite(value.number) ? nlohmann::json(value.number).dump() : "null"; return;
    case TomlItem::Kind::Boolean: out += value.boolean ? "true" : "false"; return;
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
      std::vector<size_t> order(std::min(value.keys.size(), value.items.size()));
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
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

Result<TomlItem> toml_value_from_json(const JsonNode& value) {
  switch (value.kind) {
    case JsonNode::Kind::Null: return fail(ErrorKind::InvalidData, "null is no TOML value");
    case JsonNode::Kind::Bool: return TomlItem::boolean_value(value.boolean);
    case JsonNode::Kind::Unsigned:
      if (value.unsigned_value > static_cast<uint64_t>(INT64_MAX)) {
        return fail(ErrorKind::InvalidData, fmt::format("integer {} is out of range", value.unsigned_value));
      }
      return TomlItem::integer_value(static_cast<int64_t>(value.unsigned_value));
    case JsonNode::Kind::Negative: return TomlItem::integer_value(value.signed_value);
    case JsonNode::Kind::Float: return TomlItem::float_value(value.float_value);
    case JsonNode::Kind::String: return TomlItem::string(value.text);
    case JsonNode::Kind::Array: {
      TomlItem array = TomlItem::array();
      for (const JsonNode& element : value.elements) {
        auto converted = toml_value_from_json(element);
        if (!converted) return std::unexpected(converted.error());
        array.items.push_back(std::move(*converted));
      }
      return array;
    }
    case JsonNode::Kind::Object: {
      if (!value.members.empty() && value.members.front().first == kTomlDatetimeKey) {
        const JsonNode& text = value.members.front().second;
        if (value.members.size() != 1 || text.kind != JsonNode::Kind::String) {
          return fail(ErrorKind::InvalidData, "expected a TOML date-time");
        }
        return datetime_from_text(text.text);
      }
      TomlItem table = TomlItem::table();
      std::set<std::string_view> seen;
      for (const auto& [key, member] : value.members) {
        if (!seen.insert(key).second) return fail(ErrorKind::InvalidData, fmt::format("duplicate key `{}`", key));
        auto converted = toml_value_from_json(member);
        if (!converted) return std::unexpected(converted.error());
        table.set(key, std::move(*converted));
      }
      return table;
    }
  }
  return fail(ErrorKind::InvalidData, "not a TOML value");
}

}  // namespace zev_common::config

namespace zev_common::config {

namespace {

// ---- writing ----

void key_value(std::string_view key, std::string& out) {
  out += '"';
  out += key;  // member names are plain ASCII
  out += "\":";
}

void text_member(std::string_view key, std::string_view value, std::string& out) {
  key_value(key, out);
  append_json_string(value, out);
}

void bytes_json(const std::vector<uint8_t>& bytes, std::string& out) {
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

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

// ---- reading ----

// A member's reader: lenient ones leave a mistyped value at its default and
// succeed; strict ones fail the whole payload.
template <typename Record>
struct Member {
  std::string_view name;
  Status (*read)(const JsonNode& value, Record& record);
};

void read_text(const JsonNode& value, std::string& out) {
  if (value.kind == JsonNode::Kind::String) out = value.text;
}

void read_bool(const JsonNode& value, bool& out) {
  if (value.kind == JsonNode::Kind::Bool) out = value.boolean;
}

bool read_bytes(const JsonNode& value, std::vector<uint8_t>& out) {
  if (value.kind != JsonNode::Kind::Array) return false;
  std::vector<uint8_t> bytes;
  bytes.reserve(value.elements.size());
  for (const JsonNode& element : value.elements) {
    int64_t b = 0;
    if (!element.fits(0, 255, b)) return false;
    bytes.push_back(static_cast<uint8_t>(b));
  }
  out = std::move(bytes);
  return true;
}

void read_i32(const JsonNode& value, int32_t& out) {
  int64_t v = 0;
  if (value.fits(INT32_MIN, INT32_MAX, v)) out = static_cast<int32_t>(v);
}

void read_key_pair(const JsonNode& value, KeyPair& out) {
  KeyPair pair;
  if (value.kind == JsonNode::Kind::Array && value.elements.size() == 2 &&
      read_bytes(value.elements[0], pair.secret_key) && read_bytes(value.elements[1], pair.public_key)) {
    out = std::move(pair);
  }
}

// The whole map, or nothing when any value has the wrong kind; a key given
// twice keeps its last value.
template <typename Map, typename ReadValue>
void read_map(const JsonNode& value, Map& out, ReadValue read_value) {
  if (value.kind != JsonNode::Kind::Object) return;
  Map map;
  for (const auto& [key, member] : value.members) {
    typename Map::mapped_type v{};
    if (!read_value(member, v)) return;
    map.insert_or_assign(key, std::move(v));
  }
  out = std::move(map);
}

template <typename Record, size_t N>
Result<Record> read_record(const JsonNode& value, const std::array<Member<Record>, N>& members,
                           std::string_view expected) {
  Record record{};
  if (value.kind == JsonNode::Kind::Object) {
    std::array<bool, N> seen{};
    for (const auto& [key, member_value] : value.members) {
      size_t i = 0;
      while (i < N && members[i].name != key) ++i;
      if (i == N) continue;  // not ours: skipped
      if (seen[i]) return fail(ErrorKind::InvalidData, fmt::format("duplicate field `{}`", key));
      seen[i] = true;
      if (auto read = members[i].read(member_value, record); !read) return std::unexpected(read.error());
    }
    return record;
  }
  if (value.kind == JsonNode::Kind::Array) {
    if (value.elements.size() > N) {
      return fail(ErrorKind::InvalidData,
                  fmt::format("invalid length {}, expected {} with {} elements", value.elements.size(), expected, N));
    }
    for (size_t i = 0; i < value.elements.size(); ++i) {
      if (auto read = members[i].read(value.elements[i], record); !read) return std::unexpected(read.error());
    }
    return record;
  }
  return fail(ErrorKind::InvalidData, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

// A lenient member: `reader` leaves a mistyped value at its default.
template <typename Record, auto Field, auto Reader>
Status lenient(const JsonNode& value, Record& record) {
  Reader(value, record.*Field);
  return {};
}

bool bool_value(const JsonNode& v, bool& out) {
  if (v.kind != JsonNode::Kind::Bool) return false;
  out = v.boolean;
  return true;
}

bool text_value(const JsonNode& v, std::string& out) {
  if (v.kind != JsonNode::Kind::String) return false;
  out = v.text;
  return true;
}

void read_bool_map(const JsonNode& v, std::map<std::string, bool>& out) { read_map(v, out, bool_value); }
void read_text_map(const JsonNode& v, StoredOptions& out) { read_map(v, out, text_value); }

const std::array<Member<Socks5Server>, 3> kSocksMembers = {
    Member<Socks5Server>{"proxy", lenient<Socks5Server, &Socks5Server::proxy, read_text>},
    Member<Socks5Server>{"username", lenient<Socks5Server, &Socks5Server::username, read_text>},
    Member<Socks5Server>{"password", lenient<Socks5Server, &Socks5Server::password, read_text>},
};

const std::array<Member<Config>, 7> kConfigMembers = {
    Member<Config>{"id", lenient<Config, &Config::id, read_text>},
    Member<Config>{"enc_id", lenient<Config, &Config::enc_id, read_text>},
    Member<Config>{"password", lenient<Config, &Config::password, read_text>},
    Member<Config>{"salt", lenient<Config, &Config::salt, read_text>},
    Member<Config>{"key_pair", lenient<Config, &Config::key_pair, read_key_pair>},
    Member<Config>{"key_confirmed", lenient<Config, &Config::key_confirmed, read_bool>},
    Member<Config>{"keys_confirmed", lenient<Config, &Config::keys_confirmed, read_bool_map>},
};

const std::array<Member<Config2>, 8> kConfig2Members = {
    Member<Config2>{"rendezvous_server", lenient<Config2, &Config2::rendezvous_server, read_text>},
    Member<Config2>{"nat_type", lenient<Config2, &Config2::nat_type, read_i32>},
    Member<Config2>{"serial", lenient<Config2, &Config2::serial, read_i32>},
    Member<Config2>{"unlock_pin", lenient<Config2, &Config2::unlock_pin, read_text>},
    Member<Config2>{"trusted_devices", lenient<Config2, &Config2::trusted_devices, read_text>},
    Member<Config2>{"trusted_devices_v2",
                    [](const JsonNode& v, Config2& r) -> Status {
                      if (v.kind == JsonNode::Kind::Null) return {};
                      auto value = toml_value_from_json(v);
                      if (!value) return std::unexpected(value.error());
                      r.trusted_devices_v2 = std::move(*value);
                      return {};
                    }},
    Member<Config2>{"socks",
                    [](const JsonNode& v, Config2& r) -> Status {
                      if (v.kind == JsonNode::Kind::Null) return {};
                      auto server = deserialize_socks5_server(v);
                      if (!server) return std::unexpected(server.error());
                      r.socks = std::move(*server);
                      return {};
                    }},
    Member<Config2>{"options", lenient<Config2, &Config2::options, read_text_map>},
};

template <typename T>
Result<T> parse_then(std::string_view text, int max_depth, Result<T> (*read)(const JsonNode&)) {
  auto tree = parse_json_tree(text, max_depth);
  if (!tree) return std::unexpected(tree.error());
  return read(*tree);
}

}  // namespace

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

void serialize_sync_config_json(std::string& message, const std::optional<SyncConfigPair>& pair, bool c_is_first) {
  if (!c_is_first) message += ',';
  key_value("c", message);
  sync_config_pair_to_json(pair, message);
}

Result<Config> deserialize_config(const JsonNode& value) { return read_record(value, kConfigMembers, "struct Config"); }

Result<Config2> deserialize_config2(const JsonNode& value) {
  return read_record(value, kConfig2Members, "struct Config2");
}

Result<Socks5Server> deserialize_socks5_server(const JsonNode& value) {
  return read_record(value, kSocksMembers, "struct Socks5Server");
}

Result<SyncConfigPair> deserialize_sync_config(const JsonNode& value) {
  if (value.kind != JsonNode::Kind::Array || value.elements.size() != 2) {
    const std::string found = value.kind == JsonNode::Kind::Array
                                  ? fmt::format("invalid length {}", value.elements.size())
                                  : fmt::format("invalid type: {}", describe(value));
    return fail(ErrorKind::InvalidData, found + ", expected a tuple of size 2");
  }
  auto config = deserialize_config(value.elements[0]);
  if (!config) return std::unexpected(config.error());
  auto config2 = deserialize_config2(value.elements[1]);
  if (!config2) return std::unexpected(config2.error());
  return SyncConfigPair{std::move(*config), std::move(*config2)};
}

Result<Config> config_from_json(std::string_view text, int max_depth) {
  return parse_then<Config>(text, max_depth, deserialize_config);
}

Result<Config2> config2_from_json(std::string_view text, int max_depth) {
  return parse_then<Config2>(text, max_depth, deserialize_config2);
}

Result<std::optional<Socks5Server>> socks5_server_from_json(std::string_view text, int max_depth) {
  auto tree = parse_json_tree(text, max_depth);
  if (!tree) return std::unexpected(tree.error());
  if (tree->kind == JsonNode::Kind::Null) return std::optional<Socks5Server>();
  auto server = deserialize_socks5_server(*tree);
  if (!server) return std::unexpected(server.error());
  return std::optional<Socks5Server>(std::move(*server));
}

Result<std::optional<SyncConfigPair>> sync_config_from_json(std::string_view text, int max_depth) {
  auto tree = parse_json_tree(text, max_depth);
  if (!tree) return std::unexpected(tree.error());
  if (tree->kind == JsonNode::Kind::Null) return std::optional<SyncConfigPair>();
  auto pair = deserialize_sync_config(*tree);
  if (!pair) return std::unexpected(pair.error());
  return std::optional<SyncConfigPair>(std::move(*pair));
}

}  // namespace zev_common::config
