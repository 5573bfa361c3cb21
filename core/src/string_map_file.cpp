/*
 * Converts between TOML files and maps of texts, one level of sub-tables deep. Loading passes the
 * top level and each sub-table through the same filter; storing builds a new TOML table from the
 * record alone. A load followed by a store therefore drops from the file whatever the filter
 * skipped.
 */
#include "string_map_file.h"

#include <toml++/toml.h>

#include <sstream>

#include "zev_common/config/config_file.h"

namespace corvalis_core {
namespace {

TextMap texts_of(const toml::table& table) {
  TextMap map;
  for (const auto& [key, node] : table) {
    if (auto text = node.value<std::string>(); text && node.is_string()) map.emplace(std::string(key.str()), *text);
  }
  return map;
}

}  // namespace

std::string text_of(const TextMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

void set_or_erase(TextMap& map, const std::string& key, const std::string& value) {
  if (value.empty())
    map.erase(key);
  else
    map.insert_or_assign(key, value);
}

TextRecord load_text_record(const std::filesystem::path& path) {
  TextRecord record;
  auto table = zev_common::config::read_config_toml(path);
  if (!table) return record;
  record.fields = texts_of(*table);
  // A table nested inside a sub-table is dropped by texts_of, while an empty sub-table stays as an
  // empty map.
  for (const auto& [key, node] : *table) {
    if (const toml::table* sub = node.as_table()) record.tables.emplace(std::string(key.str()), texts_of(*sub));
  }
  return record;
}

bool store_text_record(const std::filesystem::path& path, const TextRecord& record) {
  toml::table table;
  for (const auto& [key, value] : record.fields) table.insert_or_assign(key, value);
  // Added after the fields, so a sub-table that shares a field's name replaces it.
  for (const auto& [name, map] : record.tables) {
    toml::table sub;
    for (const auto& [key, value] : map) sub.insert_or_assign(key, value);
    table.insert_or_assign(name, std::move(sub));
  }
  std::ostringstream text;
  text << table << '\n';
  return zev_common::config::write_config_file(path, text.str()).has_value();
}

}  // namespace corvalis_core
