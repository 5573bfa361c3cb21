#pragma once
// The per-user local record (APP_NAME + "_local.toml"): last remote ID,
// keyboard layout type, window size, favourites, local options and UI options.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "zev_common/config/config_file.h"
#include "zev_common/config/lazy_record.h"

namespace zev_common::config {

struct LocalConfig {
  std::string remote_id;
  std::string kb_layout_type;
  std::array<int32_t, 4> size{};
  std::vector<std::string> fav;
  std::map<std::string, std::string, std::less<>> options;
  std::map<std::string, std::string, std::less<>> ui_options;
  bool operator==(const LocalConfig&) const = default;
};

// Each field decoded on its own; a value of the wrong form takes the field's
// default, an entry of the wrong kind in a list or map is left out and added to `dropped`.
LocalConfig decode_local_config(const toml::table& table, DroppedEntries& dropped);
std::string local_config_to_toml(const LocalConfig& config);

LazyRecord<LocalConfig>& LOCAL_CONFIG();
LocalConfig load_local_config();
void store_local_config(const LocalConfig& config);

// Override, then the stored local options, then the default; "" when none has the key.
std::string get_local_option(std::string_view key);
// Sets, replaces or (with "") removes one local option; stores only on a change.
void set_local_option(const std::string& key, const std::string& value);
// get_local_option with the fix-ups for "lang" and the punch/WebRTC switches.
std::string local_option_with_defaults(std::string_view key);
std::string read_local_option(std::string key);

}  // namespace zev_common::config
