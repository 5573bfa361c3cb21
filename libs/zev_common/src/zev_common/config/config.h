#pragma once
// The main configuration record: the machine's ID, the stored permanent
// password and its salt, the Ed25519 key pair and the key-confirmation flags.
// In the service it lives in CONFIG, loaded from APP_NAME + ".toml" at first use.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>
#include <toml++/toml.h>

#include "zev_common/config/config_file.h"
#include "zev_common/config/lazy_record.h"
#include "zev_common/config/machine_key.h"
#include "zev_common/config/paths.h"
#include "zev_common/result.h"

namespace zev_common::config {

struct Config {
  std::string id;      // plain ID; in memory only, never written
  std::string enc_id;  // the ID sealed ("00" form)
  std::string password;
  std::string salt;
  KeyPair key_pair;
  bool key_confirmed = false;
  std::map<std::string, bool> keys_confirmed;

  bool operator==(const Config&) const = default;

  // Shortcuts to the free functions below, for the callers that think in records.
  static std::filesystem::path path(std::string_view suffix = kConfigSuffix) {
    return config_file_path(suffix);
  }
  static std::string ipc_path(std::string_view postfix) { return ipc_socket_path(postfix); }
  static std::string get_id();
  static void set_id(const std::string& id);
  static KeyPair get_key_pair();
  static bool get_key_confirmed();
  static void set_key_confirmed(bool confirmed);
  static Config get();
  static bool set(Config config);
  // Server options (options.h).
  static std::string get_option(std::string_view key);
  static void set_option(const std::string& key, const std::string& value);
};
// The members of its JSON form, in their order.
BOOST_DESCRIBE_STRUCT(Config, (), (id, enc_id, password, salt, key_pair, key_confirmed, keys_confirmed))

// The process's record; created by init_config at the first use.
LazyRecord<Config>& CONFIG();

// Decodes a parsed file leniently: a key of the wrong kind takes its default,
// an entry of the wrong kind in `keys_confirmed` is left out and added to `dropped`.
Config decode_config(const toml::table& table, DroppedEntries& dropped);
// The file text of a record prepared for writing (no `id`).
std::string config_to_toml(const Config& config);
// A debug line of the record with the secrets masked.
std::string config_debug_form(const Config& config);

// The record as the file holds it (the default record when missing or broken).
// Takes no lock and does not touch CONFIG.
Config load_config_file();

// Writes a copy of the record: password in its stored form, ID sealed into
// enc_id, no plain id. Failures are logged.
void store_config(const Config& config);

// Checks `password`; a readable sealed "00" password becomes plain text.
Status validate_password_storage(Config& config);

// The 32-byte hash inside a usable hashed form "01...", or nothing.
std::optional<std::vector<uint8_t>> decode_hashed_password_storage(std::string_view text);

struct OpenedHashLayer {
  std::string text;
  bool opened = false;
};
// The text inside the outer sealed layer of a "01" text.
OpenedHashLayer open_hash_storage_layer(std::string_view text);

// A new ID: the host name where allow-hostname-as-id is "Y", else the numeric ID.
std::optional<std::string> generate_id();
// Decimal number below 2^29 from the first usable hardware address.
std::optional<std::string> generate_numeric_id();

// The key pair: cached, else from the file, else generated (and stored in the
// background). Never fails.
KeyPair load_or_create_key_pair();
void store_generated_key_pair(KeyPair pair);
// Blocks until every background store of a generated key pair has finished.
void wait_for_key_pair_stores();

Config get_config();
// Replaces CONFIG and stores it; empties KEY_PAIR_CACHE when the key pair
// changed. False when the record equals the current one (nothing written).
bool set_config(Config config);

std::string get_id();
void set_id(const std::string& id);
bool get_key_confirmed();
void set_key_confirmed(bool confirmed);

// Forgets CONFIG, the key-pair cache and the machine identifier (tests).
void reset_config_state();

}  // namespace zev_common::config
