#pragma once
// The second configuration record (APP_NAME + "2.toml"): rendezvous server,
// NAT type, serial, unlock PIN, the trusted-device fields, the outgoing proxy
// and the stored options. The proxy password and the PIN are plain in memory
// and sealed in the file; the trusted-device fields belong to the file and are
// changed there only by store_trust_fields.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <boost/describe/class.hpp>
#include <toml++/toml.h>

#include "zev_common/config/config_file.h"
#include "zev_common/config/lazy_record.h"
#include "zev_common/config/toml_writer.h"
#include "zev_common/result.h"

namespace zev_common::config {

struct Socks5Server {
  std::string proxy;
  std::string username;
  std::string password;
  bool operator==(const Socks5Server&) const = default;
};
BOOST_DESCRIBE_STRUCT(Socks5Server, (), (proxy, username, password))

using StoredOptions = std::map<std::string, std::string, std::less<>>;

struct Config2 {
  std::string rendezvous_server;
  int32_t nat_type = 0;
  int32_t serial = 0;
  std::string unlock_pin;
  std::string trusted_devices;
  std::optional<TomlItem> trusted_devices_v2;  // only a string is valid
  std::optional<Socks5Server> socks;
  StoredOptions options;
  bool operator==(const Config2&) const = default;
};
// The members of its JSON form, in their order.
BOOST_DESCRIBE_STRUCT(Config2, (), (rendezvous_server, nat_type, serial, unlock_pin, trusted_devices,
                                     trusted_devices_v2, socks, options))

// Fixed durations of the second record's store.
struct Config2Settings {
  std::chrono::milliseconds warning_interval{30000};  // throttle of repeated store warnings
};
Config2Settings& config2_settings();

// Errors of the strict readers.
inline constexpr std::string_view kInvalidConfigurationFile = "Invalid configuration file";
inline constexpr std::string_view kInvalidTrustGrantsField = "Invalid trusted-device grants field";

struct Config2Decoded {
  Config2 record;
  DroppedEntries dropped;  // options whose value was not a string
};
// Decodes a parsed file; fails ("Bad TOML data") only for a `socks` that is not a table.
Result<Config2Decoded> decode_config2(const toml::table& table);
std::string config2_to_toml(const Config2& config);

// The process's record, loaded by load_config2 at the first use.
LazyRecord<Config2>& CONFIG2();

Config2 load_config2();
// The record exactly as the file holds it (sealed texts still sealed).
// A missing file fails with ErrorKind::NotFound; TOML failures with
// ErrorKind::InvalidData and "Bad TOML data".
Result<Config2> read_config2_file(const std::filesystem::path& path);
// The record the file holds now: the default record for a missing file,
// "Invalid configuration file" for TOML that does not decode, else the read failure.
Result<Config2> reload_config2_strict();
inline Result<Config2> load_config2_strict() {
  return reload_config2_strict();
}
Status write_config2_file(const std::filesystem::path& path, const Config2& config);
// Writes the record merged with the file's trust fields and sealed texts.
// The caller holds the CONFIG2 write lock (or is load_config2).
void store_config2(const Config2& config);
// Replaces CONFIG2 and stores it; false when nothing changed.
bool set_config2(Config2 config);
Config2 get_config2();

std::string get_unlock_pin();
void set_unlock_pin(const std::string& pin);

// The file's trust fields: (trusted_devices_v2 text, trusted_devices).
Result<std::pair<std::string, std::string>> read_stored_trust_fields();
Result<bool> stored_trust_grants_present();
// Makes the file's two trust fields equal to the given record's and mirrors them into CONFIG2.
Status store_trust_fields(const Config2& fields);

// A copy of CONFIG2 whose trust fields are read from the file (configuration sync).
Result<Config2> config2_for_sync();

// Forgets CONFIG2 and the throttles' state (tests).
void reset_config2_state();

}  // namespace zev_common::config
