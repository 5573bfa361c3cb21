/*
 * Keeps the per-user record in memory and mirrors it to its TOML file. The first access through
 * LOCAL_CONFIG() runs load_local_config, which decodes the file field by field; later reads share
 * that copy under the read lock. set_local_option changes the copy and stores the whole record
 * while it still holds the write lock, so memory and file change in the same order. Lookups also
 * consult the override and default settings, which are not part of the record.
 */
#include "zev_common/config/local_config.h"

#include <limits>

#include <fmt/format.h>

#include "zev_common/config/config_file.h"
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/config/toml_writer.h"
#include "zev_common/logger.h"
#include "zev_common/public_domain.h"

namespace zev_common::config {
namespace {

// One value of the wrong kind costs only that entry; the rest of the map
// stays (it would otherwise be lost at the next store).
std::map<std::string, std::string, std::less<>> string_table(const toml::node* node,
                                                             std::string_view entry_name,
                                                             DroppedEntries& dropped) {
  const auto* table = node ? node->as_table() : nullptr;
  // An absent node and a node that is no table both give an empty map, and neither is reported in
  // dropped.
  if (!table) return {};
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [key, value] : *table) {
    if (value.is_string()) {
      out.emplace(std::string(key.str()), value.as_string()->get());
    } else {
      dropped.push_back({fmt::format("{} '{}'", entry_name, key.str()), "a text"});
    }
  }
  return out;
}

TomlItem string_map_item(const std::map<std::string, std::string, std::less<>>& map) {
  TomlItem table = TomlItem::table();
  for (const auto& [key, value] : map) table.set(key, TomlItem::string(value));
  return table;
}

}  // namespace

LocalConfig decode_local_config(const toml::table& table, DroppedEntries& dropped) {
  LocalConfig c;
  c.remote_id = toml_text_or_empty(table.get("remote_id"));
  c.kb_layout_type = toml_text_or_empty(table.get("kb_layout_type"));
  // The four numbers are taken together or not at all: [0, 0, 800] has three items and [0, 0, 800,
  // 3000000000] exceeds int32_t, so both leave size at four zeros.
  if (const auto* size = table.get("size"); size && size->is_array()) {
    const auto& items = *size->as_array();
    std::array<int32_t, 4> values{};
    bool ok = items.size() == 4;
    for (std::size_t i = 0; ok && i < 4; ++i) {
      const auto* n = items.get(i)->as_integer();
      ok = n && n->get() >= std::numeric_limits<int32_t>::min() &&
           n->get() <= std::numeric_limits<int32_t>::max();
      if (ok) values[i] = static_cast<int32_t>(n->get());
    }
    if (ok) c.size = values;
  }
  if (const auto* fav = table.get("fav"); fav && fav->is_array()) {
    const auto& items = *fav->as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (const auto* id = items.get(i)->as_string()) {
        c.fav.push_back(id->get());
      } else {
        // The position is reported counting from 1, so a number at index 0 is named "Favourite 1".
        dropped.push_back({fmt::format("Favourite {}", i + 1), "a text"});
      }
    }
  }
  c.options = string_table(table.get("options"), "Option", dropped);
  c.ui_options = string_table(table.get("ui_options"), "UI option", dropped);
  return c;
}

// The keys set here must match those read by decode_local_config, or a field would be lost at the
// next load.
std::string local_config_to_toml(const LocalConfig& c) {
  TomlItem size = TomlItem::array();
  for (int32_t v : c.size) size.items.push_back(TomlItem::integer_value(v));
  TomlItem fav = TomlItem::array();
  for (const auto& id : c.fav) fav.items.push_back(TomlItem::string(id));
  TomlItem doc = TomlItem::table();
  doc.set("remote_id", TomlItem::string(c.remote_id))
      .set("kb_layout_type", TomlItem::string(c.kb_layout_type))
      .set("size", std::move(size))
      .set("fav", std::move(fav))
      .set("options", string_map_item(c.options))
      .set("ui_options", string_map_item(c.ui_options));
  return write_toml_document(doc);
}

LazyRecord<LocalConfig>& LOCAL_CONFIG() {
  // The static is built at the first call and only remembers the loader; the file is read when
  // read() or write() first runs.
  static LazyRecord<LocalConfig> record(load_local_config);
  return record;
}

LocalConfig load_local_config() {
  return load_config_record<LocalConfig>(
      kLocalConfigSuffix,
      [](const toml::table& table, DroppedEntries& dropped) -> Result<LocalConfig> {
        return decode_local_config(table, dropped);
      },
      LocalConfig{});
}

void store_local_config(const LocalConfig& config) {
  store_config_file_logged(kLocalConfigSuffix, local_config_to_toml(config));
}

std::string get_local_option(std::string_view key) {
  return LOCAL_CONFIG().read([&](const LocalConfig& c) {
    // The override is asked first and hides a stored value. A stored empty text still counts as
    // found, so the default is used only when the record has no entry for the key.
    if (auto value = OVERRIDE_LOCAL_SETTINGS().get(key)) return *value;
    if (auto it = c.options.find(key); it != c.options.end()) return it->second;
    return DEFAULT_LOCAL_SETTINGS().get(key).value_or(std::string());
  });
}

void set_local_option(const std::string& key, const std::string& value) {
  const bool store =
      should_store_option(OVERRIDE_LOCAL_SETTINGS(), key, DEFAULT_LOCAL_SETTINGS(), value);
  LOCAL_CONFIG().write([&](LocalConfig& c) {
    auto it = c.options.find(key);
    // A value that should_store_option turns down is treated like an empty one: an older stored
    // entry is removed, and with none there the file is left alone.
    if (!store || value.empty()) {
      if (it == c.options.end()) return;
      c.options.erase(it);
    } else if (key == "lang" && value == "default") {
      // The entry is kept with an empty text instead of being erased, so get_local_option returns
      // "" for "lang" and does not fall through to a default.
      c.options.insert_or_assign(key, "");
    } else {
      if (it != c.options.end() && it->second == value) return;
      c.options.insert_or_assign(key, value);
    }
    store_local_config(c);
  });
}

std::string local_option_with_defaults(std::string_view key) {
  std::string value = get_local_option(key);
  if (key == "lang" && (value == "pt" || value == "br")) return "pt-br";
  // Only an unset switch is filled in: it stays "" when the rendezvous server is in the public
  // domain and becomes "N" otherwise. A stored "Y" is returned unchanged.
  if ((key == "enable-webrtc" || key == "enable-udp-punch" || key == "enable-ipv6-punch") &&
      value.empty()) {
    return host_in_public_domain(rendezvous_server_address()) ? "" : "N";
  }
  return value;
}

std::string read_local_option(std::string key) {
  return local_option_with_defaults(key);
}

}  // namespace zev_common::config
