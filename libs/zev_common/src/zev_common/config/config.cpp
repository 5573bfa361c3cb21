/*
 * Loads, checks, stores and serves the main configuration record, and makes an ID and a key pair
 * when there are none. Getters and setters go through CONFIG(), which init_config fills; a setter
 * stores the file inside the same write call. store_config works on a copy, in which password and
 * ID are sealed before the text is written. The key pair has a cache of its own, filled from the
 * file or by generating a pair, which a background thread then stores.
 */
#include "zev_common/config/config.h"

#include <sodium.h>

#include <condition_variable>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zev_common/base64.h"
#include "zev_common/config/config_file.h"
#include "zev_common/config/password_hash.h"
#include "zev_common/config/platform.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/config/toml_writer.h"
#include "zev_common/logger.h"
#include "zev_common/utf8_text.h"

namespace zev_common::config {
namespace {

constexpr std::string_view kInvalidHashStorage =
    "Invalid permanent password encrypted hash storage";
constexpr std::string_view kHashNeedsSalt =
    "Permanent password hash storage requires a non-empty salt";
constexpr std::string_view kMask = "<hidden>";

// All or nothing: one element that is not an integer from 0 to 255 voids the array. An empty array
// gives an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> byte_array(const toml::node& node) {
  const auto* array = node.as_array();
  if (!array) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (const auto& element : *array) {
    const auto* integer = element.as_integer();
    if (!integer || integer->get() < 0 || integer->get() > 255) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(integer->get()));
  }
  return bytes;
}

// The secret key comes first, as config_to_toml writes it. Anything malformed gives an empty pair,
// which load_or_create_key_pair takes as a reason to generate a new one.
KeyPair decode_key_pair(const toml::node* node) {
  const auto* array = node ? node->as_array() : nullptr;
  if (!array || array->size() != 2) return {};
  auto secret = byte_array(*array->get(0));
  auto public_key = byte_array(*array->get(1));
  if (!secret || !public_key) return {};
  return {std::move(*secret), std::move(*public_key)};
}

// A mistyped entry is reported and skipped while the others are kept; a missing node or one that
// is no table gives an empty map without a report.
std::map<std::string, bool> decode_keys_confirmed(const toml::node* node,
                                                   DroppedEntries& dropped) {
  const auto* table = node ? node->as_table() : nullptr;
  if (!table) return {};
  std::map<std::string, bool> out;
  for (const auto& [key, value] : *table) {
    if (const auto* flag = value.as_boolean()) {
      out.emplace(std::string(key.str()), flag->get());
    } else {
      dropped.push_back({fmt::format("Key confirmation '{}'", key.str()), "a boolean"});
    }
  }
  return out;
}

TomlItem byte_item(const std::vector<uint8_t>& bytes) {
  TomlItem array = TomlItem::array();
  for (uint8_t b : bytes) array.items.push_back(TomlItem::integer_value(b));
  return array;
}

// Background stores of generated key pairs, so that tests (and an orderly
// shutdown) can wait for them.
struct PendingStores {
  std::mutex lock;
  std::condition_variable done;
  // Stores announced but not yet finished; read and changed only under `lock`.
  int count = 0;
};

PendingStores& pending_stores() {
  static PendingStores pending;
  return pending;
}

Config init_config() {
  Config config = load_config_file();
  // This also changes the record: a password sealed with the "00" prefix is replaced by its opened
  // text. A failure is only logged, and loading goes on.
  if (auto valid = validate_password_storage(config); !valid) {
    ZEV_ERROR(kLogConfig, "Failed to validate or decrypt permanent password storage: {}",
              valid.error().message);
  }
  // A sealed ID that opens wins over a plain `id` in the same file.
  if (auto id = decrypt_versioned_string(config.enc_id, kCurrentSealVersion); id.decrypted) {
    config.id = id.text;
    return config;
  }
  // The file holds only a plain ID: storing it once adds the sealed form. An `id` that itself
  // opens as sealed text is not taken as plain and leads to a new ID. store_config gets the record
  // as an argument because CONFIG() is still being filled here.
  if (config.enc_id.empty() && !config.id.empty() &&
      !decrypt_versioned_string(config.id, kCurrentSealVersion).decrypted) {
    store_config(config);
    return config;
  }
  ZEV_WARN(kLogConfig, "ID is invalid, generating new one");
  // When all three attempts fail, the record is returned with the `id` it had, and nothing is
  // stored.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto id = generate_id()) {
      config.id = *id;
      store_config(config);
      return config;
    }
    ZEV_ERROR(kLogConfig, "Failed to generate new id");
  }
  return config;
}

// Reads the file afresh and creates nothing, unlike load_or_create_key_pair; an empty pair means
// that none is stored.
KeyPair stored_key_pair() {
  return load_config_file().key_pair;
}

// The machine key falls back to the record's key pair where the platform cannot
// tell the machine identifier; every program that seals also holds the record.
[[maybe_unused]] const bool kKeyPairSourceInstalled = [] {
  // Runs as a static initialiser. Its order against initialisers in other source files is
  // unspecified, so those must not count on the source being set.
  set_key_pair_source({&load_or_create_key_pair, &stored_key_pair});
  return true;
}();

}  // namespace

LazyRecord<Config>& CONFIG() {
  static LazyRecord<Config> record(init_config);
  return record;
}

// Mistyped key fields do not fail the record: the pair becomes empty and the flag false. Only
// entries of keys_confirmed are reported in `dropped`.
Config decode_config(const toml::table& table, DroppedEntries& dropped) {
  Config config;
  config.id = toml_text_or_empty(table.get("id"));
  config.enc_id = toml_text_or_empty(table.get("enc_id"));
  config.password = toml_text_or_empty(table.get("password"));
  config.salt = toml_text_or_empty(table.get("salt"));
  config.key_pair = decode_key_pair(table.get("key_pair"));
  config.key_confirmed =
      table["key_confirmed"].is_boolean() && *table["key_confirmed"].value<bool>();
  config.keys_confirmed = decode_keys_confirmed(table.get("keys_confirmed"), dropped);
  return config;
}

// The plain `id` is left out on purpose of the format: only enc_id reaches the file, so the ID
// must be sealed before this call, as store_config does.
std::string config_to_toml(const Config& config) {
  TomlItem keys_confirmed = TomlItem::table();
  for (const auto& [key, flag] : config.keys_confirmed) {
    keys_confirmed.set(key, TomlItem::boolean_value(flag));
  }
  TomlItem doc = TomlItem::table();
  doc.set("enc_id", TomlItem::string(config.enc_id))
      .set("password", TomlItem::string(config.password))
      .set("salt", TomlItem::string(config.salt))
      .set("key_pair", TomlItem::array({byte_item(config.key_pair.secret_key),
                                        byte_item(config.key_pair.public_key)}))
      .set("key_confirmed", TomlItem::boolean_value(config.key_confirmed))
      .set("keys_confirmed", std::move(keys_confirmed));
  return write_toml_document(doc);
}

// load_config_file writes this form to the trace log, so password, salt and secret key are masked.
// A new secret field needs the same here.
std::string config_debug_form(const Config& config) {
  return fmt::format(
      "Config {{ id: {:?}, enc_id: {:?}, password: {}, salt: {}, key_pair: ({}, {}), "
      "key_confirmed: {}, keys_confirmed: {} }}",
      config.id, config.enc_id, kMask, kMask, kMask, config.key_pair.public_key,
      config.key_confirmed, config.keys_confirmed);
}

Config load_config_file() {
  Config config = load_config_record<Config>(
      kConfigSuffix,
      [](const toml::table& table, DroppedEntries& dropped) -> Result<Config> {
        return decode_config(table, dropped);
      },
      Config{});
  ZEV_TRACE(kLogConfig, "{}", config_debug_form(config));
  return config;
}

// The stored form is "01" followed by Base64 of bytes sealed with the machine key. If any step
// fails, the text comes back unchanged with `opened` false, so callers must test that flag before
// treating the text as a hash.
OpenedHashLayer open_hash_storage_layer(std::string_view text) {
  if (text.size() >= 3 && text.starts_with("01")) {
    if (auto bytes = base64_decode(text.substr(2))) {
      if (auto plain = machine_key_crypt(*bytes, false)) {
        OpenedHashLayer out{utf8_lossy(std::string_view(
                                reinterpret_cast<const char*>(plain->data()), plain->size())),
                            true};
        // out.text is already a separate string, so the decrypted bytes can be wiped before
        // returning.
        sodium_memzero(plain->data(), plain->size());
        return out;
      }
    }
  }
  return {std::string(text), false};
}

// Prefix, outer layer and inner hash text must all be good. store_config reads nullopt as the sign
// that a password still has to be sealed.
std::optional<std::vector<uint8_t>> decode_hashed_password_storage(std::string_view text) {
  if (!text.starts_with("01")) return std::nullopt;
  auto layer = open_hash_storage_layer(text);
  if (!layer.opened) return std::nullopt;
  auto hash = parse_inner_hash_text(layer.text);
  if (!hash) return std::nullopt;
  return std::vector<uint8_t>(hash->begin(), hash->end());
}

// Sorts the password by its prefix: "00" text is opened and replaced in place, a "01" hash is
// checked but left sealed, and other text passes as it is.
Status validate_password_storage(Config& config) {
  if (config.password.size() <= 1) return {};
  if (config.password.starts_with("00")) {
    auto opened = decrypt_versioned_string(config.password, kCurrentSealVersion);
    if (opened.decrypted) {
      config.password = std::move(opened.text);
      return {};
    }
    // For text that does not open, store_again decides: when set, the password passes unchanged;
    // when clear, it is an error.
    if (!opened.store_again) return fail(std::string(kInvalidHashStorage));
    return {};
  }
  auto layer = open_hash_storage_layer(config.password);
  // A "01" text whose layer does not open is no error: it counts as an ordinary password, which
  // store_config then passes to encrypt_or_keep_stored.
  if (!layer.opened) return {};
  if (config.salt.empty()) return fail(std::string(kHashNeedsSalt));
  if (parse_inner_hash_text(layer.text)) return {};
  return fail(std::string(kInvalidHashStorage));
}

// The caller's record keeps its plain ID and password, as only a copy is sealed. Nothing is
// returned, so a skipped save shows only in the log.
void store_config(const Config& config) {
  // A file that exists but cannot be opened or read cannot be kept aside
  // either: replacing it would lose the ID and key pair it may hold.
  if (auto text = read_config_text(config_file_path(kConfigSuffix));
      !text && text.error().kind != ErrorKind::NotFound &&
      text.error().kind != ErrorKind::InvalidData) {
    ZEV_ERROR(kLogConfig, "Failed to read config; skipping save: {}", text.error().message);
    return;
  }
  Config copy = config;
  std::optional<Config> on_disk;
  // Validation opens a "00" password inside the copy, so it is plain text from here on and is
  // sealed again below.
  if (auto valid = validate_password_storage(copy); !valid) {
    ZEV_ERROR(kLogConfig, "Clearing invalid permanent password storage before storing config: {}",
              valid.error().message);
    copy.password.clear();
    copy.salt.clear();
  } else if (!copy.password.empty() && !decode_hashed_password_storage(copy.password)) {
    // Keeping the loaded record also spares a second read of the file when the sealed ID is looked
    // up below.
    on_disk = load_config_file();
    copy.password = encrypt_or_keep_stored(copy.password, on_disk->password);
  }
  auto enc_id = decrypt_versioned_string(copy.enc_id, kCurrentSealVersion);
  // If the ID changed from 111 to 222, enc_id still opens to 111 and is stale. The file's sealed
  // ID is used if it opens to 222; otherwise 222 is sealed anew.
  if (!enc_id.decrypted || enc_id.text != copy.id) {
    // A record whose enc_id is stale (a new ID) reuses the file's sealed ID
    // when that still opens to the ID, so that stores without a change leave
    // the file as it was.
    std::string stored_enc_id;
    if (on_disk) {
      stored_enc_id = on_disk->enc_id;
    } else if (auto table = read_config_toml(config_file_path(kConfigSuffix))) {
      DroppedEntries ignored;  // quietly: a broken file was reported at load
      stored_enc_id = decode_config(*table, ignored).enc_id;
    }
    auto stored = decrypt_versioned_string(stored_enc_id, kCurrentSealVersion);
    copy.enc_id = stored.decrypted && stored.text == copy.id && !copy.id.empty()
                      ? stored_enc_id
                      : encrypt_versioned_string(copy.id);
  }
  copy.id.clear();
  store_config_file_logged(kConfigSuffix, config_to_toml(copy));
  sodium_memzero(copy.key_pair.secret_key.data(), copy.key_pair.secret_key.size());
}

// Uses the first link address that is not empty and whose first six bytes are not all zero, so the
// same address gives the same ID on each run. Returns nullopt when the addresses cannot be read or
// none qualifies.
std::optional<std::string> generate_numeric_id() {
  auto addresses = config_platform().link_addresses();
  if (!addresses) return std::nullopt;
  for (const auto& entry : *addresses) {
    if (entry.address.empty()) continue;
    std::array<uint8_t, 6> b{};
    // A shorter address is filled up with zeros, a longer one cut to six bytes.
    std::copy_n(entry.address.begin(), std::min<std::size_t>(6, entry.address.size()), b.begin());
    if (std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; })) continue;
    // Keeps the low 29 bits of bytes 2 to 5, so the ID is at most 536870911. For
    // 02:00:5E:10:20:30, 5E & 1F is 1E, and 0x1E102030 gives 504373296.
    const uint32_t n = (static_cast<uint32_t>(b[2] & 0x1F) << 24) |
                       (static_cast<uint32_t>(b[3]) << 16) | (static_cast<uint32_t>(b[4]) << 8) |
                       b[5];
    ZEV_INFO(kLogConfig, "Generated id {}", n);
    return std::to_string(n);
  }
  return std::nullopt;
}

std::optional<std::string> generate_id() {
  if (!BUILTIN_SETTINGS().holds("allow-hostname-as-id", "Y")) return generate_numeric_id();
  auto host = config_platform().host_name();
  // Turning a badly encoded name into an error sends it down the same fallback as a failed lookup.
  if (host && !is_valid_utf8(*host))
    host = fail(ErrorKind::InvalidData, "Hostname not valid UTF-8");
  if (!host) {
    ZEV_WARN(kLogConfig, "Failed to get hostname, \"{}\", fallback to auto id",
             host.error().message);
    return generate_numeric_id();
  }
  std::string id = *host;
  // "my pc" becomes "my-pc"; other characters stay as they are.
  std::replace(id.begin(), id.end(), ' ', '-');
  return id;
}

KeyPair load_or_create_key_pair() {
  auto& cache = KEY_PAIR_CACHE();
  // Held to the end, so that callers arriving together on an empty cache all get one pair instead
  // of generating several.
  std::lock_guard guard(cache.lock);
  if (cache.pair) return *cache.pair;
  Config on_disk = load_config_file();
  KeyPair pair;
  if (!on_disk.key_pair.secret_key.empty()) {
    pair = std::move(on_disk.key_pair);
  } else {
    ZEV_INFO(kLogConfig, "Generated new keypair for id: {}", on_disk.id);
    std::vector<uint8_t> public_key(crypto_sign_PUBLICKEYBYTES);
    std::vector<uint8_t> secret_key(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(public_key.data(), secret_key.data());
    pair = {secret_key, public_key};
    auto& pending = pending_stores();
    {
      // Counted before the thread starts; otherwise wait_for_key_pair_stores could see zero while
      // a store is about to begin.
      std::lock_guard count_guard(pending.lock);
      ++pending.count;
    }
    try {
      // This function is also the key pair source for sealing and may thus be reached while CONFIG
      // is being loaded or written. Writing CONFIG directly here would re-enter it, so another
      // thread does that.
      std::thread([copy = pair]() mutable {
        store_generated_key_pair(std::move(copy));
        auto& p = pending_stores();
        std::lock_guard count_guard(p.lock);
        --p.count;
        p.done.notify_all();
      }).detach();
    } catch (const std::system_error& error) {
      // The pair serves this process; it is written with the next store of CONFIG
      // only if someone puts it there, so say so.
      ZEV_ERROR(kLogConfig, "Failed to start the store of the new key pair: {}", error.what());
      // No thread will lower the count now, so it is taken back here; left raised, it would keep
      // later waiters from returning.
      std::lock_guard count_guard(pending.lock);
      --pending.count;
    }
    // `pair` and the thread's copy hold their own bytes, so wiping this vector leaves them intact.
    sodium_memzero(secret_key.data(), secret_key.size());
  }
  cache.pair = pair;
  return pair;
}

// The pair goes into the shared record as well as the file, so that later stores of CONFIG do not
// write an empty pair over it.
void store_generated_key_pair(KeyPair pair) {
  CONFIG().write([&](Config& config) {
    config.key_pair = std::move(pair);
    store_config(config);
  });
}

// The stores waited for go through CONFIG().write themselves, so this must not be called from
// inside a CONFIG() callback.
void wait_for_key_pair_stores() {
  auto& pending = pending_stores();
  std::unique_lock guard(pending.lock);
  pending.done.wait(guard, [&] { return pending.count == 0; });
}

Config get_config() {
  return CONFIG().copy();
}

// False means that the record was equal and nothing was written. True means that the record in
// memory changed, not that the file was saved.
bool set_config(Config config) {
  std::optional<KeyPair> new_pair = CONFIG().write([&](Config& current) -> std::optional<KeyPair> {
    if (current == config) return std::nullopt;
    current = std::move(config);
    store_config(current);
    return current.key_pair;
  });
  if (!new_pair) return false;
  auto& cache = KEY_PAIR_CACHE();
  std::lock_guard guard(cache.lock);
  // The cache is emptied rather than overwritten; the next load_or_create_key_pair reads the pair
  // from the file. This runs after the CONFIG write has returned, so the two are not nested here.
  if (cache.pair && *cache.pair != *new_pair) {
    cache.pair.reset();
    ZEV_INFO(kLogConfig, "key pair cache invalidated");
  }
  sodium_memzero(new_pair->secret_key.data(), new_pair->secret_key.size());
  return true;
}

// Tries again to make an ID when the record has none. If that fails too, the result is an empty
// string and nothing is stored.
std::string get_id() {
  std::string id = CONFIG().read([](const Config& config) { return config.id; });
  if (!id.empty()) return id;
  auto generated = generate_id();
  if (!generated) return {};
  set_id(*generated);
  return *generated;
}

void set_id(const std::string& id) {
  CONFIG().write([&](Config& config) {
    // An unchanged ID returns early, which spares sealing and rewriting the file.
    if (config.id == id) return;
    config.id = id;
    store_config(config);
  });
}

bool get_key_confirmed() {
  return CONFIG().read([](const Config& config) { return config.key_confirmed; });
}

void set_key_confirmed(bool confirmed) {
  CONFIG().write([&](Config& config) {
    if (config.key_confirmed == confirmed) return;
    config.key_confirmed = confirmed;
    // Withdrawing the confirmation also drops the entries of keys_confirmed; confirming leaves
    // them alone.
    if (!confirmed) config.keys_confirmed.clear();
    store_config(config);
  });
}

void reset_config_state() {
  // Must come first: a store still running would write to CONFIG again after its reset.
  wait_for_key_pair_stores();
  CONFIG().reset();
  reset_machine_key_state();
}

std::string Config::get_id() {
  // The qualifier selects the free function; a plain get_id() would find this member and call
  // itself without end.
  return config::get_id();
}
void Config::set_id(const std::string& id) {
  config::set_id(id);
}
KeyPair Config::get_key_pair() {
  return load_or_create_key_pair();
}
bool Config::get_key_confirmed() {
  return config::get_key_confirmed();
}
void Config::set_key_confirmed(bool confirmed) {
  config::set_key_confirmed(confirmed);
}
Config Config::get() {
  return get_config();
}
bool Config::set(Config config) {
  return set_config(std::move(config));
}

}  // namespace zev_common::config
