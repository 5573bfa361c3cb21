/*
 * Moves the second configuration record between its TOML file and the in-memory CONFIG2, keeping
 * two kinds of field apart. Settings flow from memory to the file: a change under CONFIG2's write
 * access ends in store_config2, which seals the proxy password and PIN on a copy. The two trust
 * fields flow the other way: the file is their source, and store_config2 puts back what it finds
 * there. Loading is lenient and falls back to defaults, while the trust functions use the strict
 * reader and return its errors. Code that already runs inside CONFIG2 access calls store_config2
 * directly, as that function never enters CONFIG2 itself.
 */
#include "zev_common/config/config2.h"

#include <limits>

#include <fmt/format.h>

#include "zev_common/config/config_file.h"
#include "zev_common/config/log_throttle.h"
#include "zev_common/config/machine_key.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/logger.h"

namespace zev_common::config {
namespace {

// A missing node, a non-integer or a number outside the 32-bit range gives 0 instead of a
// truncated value: 2147483647 is kept, 2147483648 becomes 0.
int32_t int32_or_zero(const toml::node* node) {
  if (!node || !node->is_integer()) return 0;
  const int64_t v = node->as_integer()->get();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(v);
}

LogThrottle& invalid_file_throttle() {
  static LogThrottle throttle;
  return throttle;
}
LogThrottle& read_failure_throttle() {
  static LogThrottle throttle;
  return throttle;
}
LogThrottle& invalid_grants_throttle() {
  static LogThrottle throttle;
  return throttle;
}

// The throttle decides whether a text comes out and what it says, so the text logged is the
// returned one, not `message`.
void warn_throttled(LogThrottle& throttle, const std::string& message) {
  if (auto text = throttle.pass(message, config2_settings().warning_interval)) {
    ZEV_WARN(kLogConfig, "{}", *text);
  }
}

void error_throttled(LogThrottle& throttle, const std::string& message) {
  if (auto text = throttle.pass(message, config2_settings().warning_interval)) {
    ZEV_ERROR(kLogConfig, "{}", *text);
  }
}

std::filesystem::path config2_path() {
  return config_file_path(kConfig2Suffix);
}

}  // namespace

Config2Settings& config2_settings() {
  static Config2Settings settings;
  return settings;
}

Result<Config2Decoded> decode_config2(const toml::table& table) {
  Config2Decoded out;
  Config2& c = out.record;
  c.rendezvous_server = toml_text_or_empty(table.get("rendezvous_server"));
  c.nat_type = int32_or_zero(table.get("nat_type"));
  c.serial = int32_or_zero(table.get("serial"));
  c.unlock_pin = toml_text_or_empty(table.get("unlock_pin"));
  c.trusted_devices = toml_text_or_empty(table.get("trusted_devices"));
  // Kept whatever its kind, so that the strict callers can tell a malformed field from an absent
  // one.
  if (const auto* v2 = table.get("trusted_devices_v2"))
    c.trusted_devices_v2 = TomlItem::from_node(*v2);
  if (const auto* socks = table.get("socks")) {
    const auto* fields = socks->as_table();
    // Fails the whole decode, not just this field; load_config2 then starts from the default
    // record after copying the file aside.
    if (!fields) return fail(ErrorKind::InvalidData, std::string(kBadTomlData));
    c.socks = Socks5Server{toml_text_or_empty(fields->get("proxy")),
                           toml_text_or_empty(fields->get("username")),
                           toml_text_or_empty(fields->get("password"))};
  }
  if (const auto* options = table.get("options")) {
    if (const auto* entries = options->as_table()) {
      // One value of the wrong kind costs only that entry; the rest of the
      // stored options stay (they would otherwise be lost at the next store).
      for (const auto& [key, value] : *entries) {
        if (value.is_string()) {
          c.options.emplace(std::string(key.str()), value.as_string()->get());
        } else {
          out.dropped.push_back({fmt::format("Option '{}'", key.str()), "a text"});
        }
      }
    }
  }
  return out;
}

std::string config2_to_toml(const Config2& c) {
  TomlItem doc = TomlItem::table();
  doc.set("rendezvous_server", TomlItem::string(c.rendezvous_server))
      .set("nat_type", TomlItem::integer_value(c.nat_type))
      .set("serial", TomlItem::integer_value(c.serial))
      .set("unlock_pin", TomlItem::string(c.unlock_pin));
  // An absent key decodes to an empty text, so leaving out an empty value loses nothing. The V2
  // field below is different: it is optional, and a present but empty text is written so that it
  // stays distinct from an absent one.
  if (!c.trusted_devices.empty()) doc.set("trusted_devices", TomlItem::string(c.trusted_devices));
  if (c.trusted_devices_v2) doc.set("trusted_devices_v2", *c.trusted_devices_v2);
  if (c.socks) {
    TomlItem socks = TomlItem::table();
    socks.set("proxy", TomlItem::string(c.socks->proxy))
        .set("username", TomlItem::string(c.socks->username))
        .set("password", TomlItem::string(c.socks->password));
    doc.set("socks", std::move(socks));
  }
  TomlItem options = TomlItem::table();
  for (const auto& [key, value] : c.options) options.set(key, TomlItem::string(value));
  doc.set("options", std::move(options));
  return write_toml_document(doc);
}

LazyRecord<Config2>& CONFIG2() {
  static LazyRecord<Config2> record(load_config2);
  return record;
}

// Never fails: a file that cannot be read or decoded leaves the default record. A missing file is
// the normal first start and is not logged.
Config2 load_config2() {
  const auto path = config2_path();
  Config2 config;
  auto table = read_config_toml(path);
  if (!table) {
    if (table.error().kind != ErrorKind::NotFound) {
      log_load_failure(path, table.error());
      // This message means the file could not be opened, so there is no content to copy aside.
      if (table.error().message != kFailedLoadFile) {
        keep_unreadable_file_aside(path, table.error().message);
      }
    }
  } else if (auto decoded = decode_config2(*table); !decoded) {
    log_load_failure(path, decoded.error());
    keep_unreadable_file_aside(path, decoded.error().message);
  } else {
    config = std::move(decoded->record);
    report_dropped_entries(path, decoded->dropped);
  }
  // Set when either secret should be written again after decryption. One store at the end covers
  // both, once the record holds plain text, which is what store_config2 expects.
  bool store_again = false;
  if (config.socks) {
    auto password = decrypt_versioned_string(config.socks->password, kCurrentSealVersion);
    config.socks->password = std::move(password.text);
    store_again = password.store_again;
  }
  auto pin = decrypt_versioned_string(config.unlock_pin, kCurrentSealVersion);
  config.unlock_pin = std::move(pin.text);
  store_again = store_again || pin.store_again;
  if (store_again) store_config2(config);
  return config;
}

Result<Config2> read_config2_file(const std::filesystem::path& path) {
  auto table = read_config_toml(path);
  if (!table) return std::unexpected(table.error());
  auto decoded = decode_config2(*table);
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->record);
}

// Only the bad-TOML message is translated. A file that is not valid UTF-8 is also InvalidData but
// carries the read-failure message, and passes through unchanged.
Result<Config2> reload_config2_strict() {
  auto record = read_config2_file(config2_path());
  if (record) return record;
  if (record.error().kind == ErrorKind::NotFound) return Config2{};
  if (record.error().message == kBadTomlData) {
    return fail(ErrorKind::InvalidData, std::string(kInvalidConfigurationFile));
  }
  return record;
}

// Writes the record exactly as given, without sealing; callers pass secrets already in their
// stored form.
Status write_config2_file(const std::filesystem::path& path, const Config2& config) {
  return write_config_file(path, config2_to_toml(config));
}

// Rereads the file before replacing it, because the trust fields and the sealed texts come from
// there. Failures are logged and not returned, so callers cannot tell whether the write succeeded.
void store_config2(const Config2& config) {
  const auto path = config2_path();
  Config2 copy = config;
  Config2 disk;
  if (auto read = read_config2_file(path)) {
    disk = std::move(*read);
  } else if (read.error().kind == ErrorKind::NotFound) {
    // first store
  } else if (read.error().kind == ErrorKind::InvalidData) {
    warn_throttled(invalid_file_throttle(),
                   "Invalid configuration file; saving settings without trust credentials");
    // The copy must be made before the write below replaces the file. `disk` stays at its
    // defaults, so the new file has no trust fields.
    keep_unreadable_file_aside(path, read.error().message);
  } else {
    error_throttled(read_failure_throttle(),
                    "Failed to read config2; skipping save: " + read.error().message);
    // The file may hold trust fields that could not be read just now; writing would erase them, so
    // it is left untouched.
    return;
  }
  // Drops only the malformed V2 field; the older trusted_devices text is still carried over.
  if (disk.trusted_devices_v2 && disk.trusted_devices_v2->kind != TomlItem::Kind::String) {
    warn_throttled(
        invalid_grants_throttle(),
        "Invalid trusted-device grants field; saving settings without V2 trust credentials");
    keep_unreadable_file_aside(path, kInvalidTrustGrantsField);
    disk.trusted_devices_v2.reset();
  }
  // Overrides whatever the caller's record holds here, so a stale copy in memory cannot undo a
  // change made in the file.
  copy.trusted_devices_v2 = disk.trusted_devices_v2;
  copy.trusted_devices = disk.trusted_devices;
  if (copy.socks) {
    // The file's present text is passed along so that it can be kept; without a stored proxy there
    // is none, and an empty text stands in.
    copy.socks->password =
        encrypt_or_keep_stored(copy.socks->password, disk.socks ? disk.socks->password : "");
  }
  copy.unlock_pin = encrypt_or_keep_stored(copy.unlock_pin, disk.unlock_pin);
  if (auto written = write_config2_file(path, copy); !written) {
    ZEV_ERROR(kLogConfig, "Failed to store {} config: {}", kConfig2Suffix, written.error().message);
  }
}

// True means that the record in memory changed, even when the write to the file failed.
bool set_config2(Config2 config) {
  return CONFIG2().write([&](Config2& current) {
    if (current == config) return false;
    current = std::move(config);
    store_config2(current);
    return true;
  });
}

Config2 get_config2() {
  return CONFIG2().copy();
}

std::string get_unlock_pin() {
  if (is_unlock_pin_disabled()) return {};
  return CONFIG2().read([](const Config2& c) { return c.unlock_pin; });
}

// Ignored while the PIN is disabled; an equal PIN causes no write.
void set_unlock_pin(const std::string& pin) {
  if (is_unlock_pin_disabled()) return;
  CONFIG2().write([&](Config2& c) {
    if (c.unlock_pin == pin) return;
    c.unlock_pin = pin;
    store_config2(c);
  });
}

// The record itself is unused: going through CONFIG2's read access orders the file read against
// stores made under the write lock. The V2 text comes first in the pair, and an absent field gives
// an empty text.
Result<std::pair<std::string, std::string>> read_stored_trust_fields() {
  return CONFIG2().read([](const Config2&) -> Result<std::pair<std::string, std::string>> {
    auto disk = reload_config2_strict();
    if (!disk) return std::unexpected(disk.error());
    std::string grants;
    if (disk->trusted_devices_v2) {
      if (disk->trusted_devices_v2->kind != TomlItem::Kind::String) {
        return fail(ErrorKind::InvalidData, std::string(kInvalidTrustGrantsField));
      }
      grants = disk->trusted_devices_v2->text;
    }
    return std::pair(std::move(grants), std::move(disk->trusted_devices));
  });
}

Result<bool> stored_trust_grants_present() {
  return CONFIG2().read([](const Config2&) -> Result<bool> {
    auto disk = reload_config2_strict();
    if (!disk) return std::unexpected(disk.error());
    const auto& v2 = disk->trusted_devices_v2;
    // A field of the wrong kind counts as present, so damaged grants are not mistaken for none;
    // only an absent field or an empty text gives false.
    return v2 && (v2->kind != TomlItem::Kind::String || !v2->text.empty());
  });
}

Status store_trust_fields(const Config2& fields) {
  if (fields.trusted_devices_v2 && fields.trusted_devices_v2->kind != TomlItem::Kind::String) {
    return fail(ErrorKind::InvalidInput, std::string(kInvalidTrustGrantsField));
  }
  // Changes the record read from the file and writes it directly. store_config2 would not do here,
  // since it restores the file's old trust fields. The sealed password and PIN go back untouched.
  return CONFIG2().write([&](Config2& current) -> Status {
    auto disk = reload_config2_strict();
    if (!disk) return std::unexpected(disk.error());
    if (disk->trusted_devices != fields.trusted_devices ||
        disk->trusted_devices_v2 != fields.trusted_devices_v2) {
      disk->trusted_devices = fields.trusted_devices;
      disk->trusted_devices_v2 = fields.trusted_devices_v2;
      if (auto written = write_config2_file(config2_path(), *disk); !written) return written;
    }
    // Reached only when the file holds the wanted values, so a failed write leaves memory as it
    // was. It also runs when nothing was written, bringing an outdated copy in memory up to date.
    current.trusted_devices = disk->trusted_devices;
    current.trusted_devices_v2 = disk->trusted_devices_v2;
    return {};
  });
}

// The other settings come from memory, with the proxy password and PIN in plain text. A file that
// cannot be read strictly fails the call instead of yielding outdated trust fields.
Result<Config2> config2_for_sync() {
  return CONFIG2().read([](const Config2& current) -> Result<Config2> {
    auto disk = reload_config2_strict();
    if (!disk) return std::unexpected(disk.error());
    Config2 copy = current;
    copy.trusted_devices = std::move(disk->trusted_devices);
    copy.trusted_devices_v2 = std::move(disk->trusted_devices_v2);
    return copy;
  });
}

// The throttles are reset too, so that warnings from one test do not affect those of the next.
void reset_config2_state() {
  CONFIG2().reset();
  invalid_file_throttle().reset();
  read_failure_throttle().reset();
  invalid_grants_throttle().reset();
}

}  // namespace zev_common::config
