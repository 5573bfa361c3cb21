#pragma once
// Option lookup over the override, stored and default values, the rule for
// which values are written to the file, and the outgoing proxy setting.
#include <optional>
#include <string>
#include <string_view>

#include "zev_common/config/config2.h"
#include "zev_common/config/settings_maps.h"

namespace zev_common::config {

// The value of the key in the first of the three maps that holds it.
std::optional<std::string> lookup_option(const SettingsMap& overrides, const StoredOptions& stored,
                                         const SettingsMap& defaults, std::string_view key);

// Override, then Config2.options, then DEFAULT_SETTINGS; the empty text when no map holds the key.
std::string get_option(std::string_view key);
// Every option that applies: defaults, replaced by stored entries, replaced by overrides.
OptionMap get_options();

// False when the key is overridden or the value equals its default.
bool should_store_option(const SettingsMap& overrides, std::string_view key,
                         const SettingsMap& defaults, std::string_view value);

// Stores one option; an overridden key, a default value or the empty text removes it.
// The file is written only on a real change.
void set_option(const std::string& key, const std::string& value);
void set_options(OptionMap options);
// set_options that never changes the stored "reg_recovery" entry.
void set_options_keeping_reg_recovery(OptionMap options);
void filter_storable_options(OptionMap& options);

// How a value reads as a switch: keys beginning "allow-" and "stop-service",
// "direct-server" and "force-always-relay" are on only for "Y"; every other
// key is on unless the value is "N".
bool option2bool(std::string_view key, std::string_view value);
bool get_bool_option(std::string_view key);

// The proxy that one option map describes (proxy-url, proxy-username, proxy-password).
std::optional<Socks5Server> socks_from_settings(const OptionMap& settings);
// The effective proxy: override, else stored, else default.
std::optional<Socks5Server> get_socks();
// Refuses a password too long to be stored sealed, keeping what was stored.
Status set_socks(std::optional<Socks5Server> socks);
bool is_default_setting(std::string_view key, std::string_view value);

}  // namespace zev_common::config
