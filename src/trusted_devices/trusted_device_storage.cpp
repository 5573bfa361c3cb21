/*
 * Reads, seals, migrates and rebinds the stored grants under one process-wide lock. Callers take
 * the guard first and pass it to the load and store functions as evidence that they hold it.
 * Loading opens the sealed set and folds in an older device list, which needs the current scope;
 * that scope counts only if memory and disk agree on it. Changes of credentials or policy go
 * through the rebind, which revokes before the change and binds an empty set after it.
 */
#include "trusted_devices/trusted_device_storage.h"

#include <sodium.h>

#include <atomic>
#include <exception>
#include <set>
#include <span>
#include <string>

#include "trusted_devices/trusted_device_settings.h"
#include "zev_common/base64.h"
#include "zev_common/config/config_file.h"
#include "zev_common/config/machine_key.h"
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"
#include "zev_common/logger.h"

namespace trusted_devices {

namespace config = zev_common::config;
using zev_common::Error;
using zev_common::ErrorKind;
using zev_common::fail;

namespace {

// std::mutex does not remember that a holder failed, so the mark stands beside it. It is atomic
// because clear_storage_poison writes it without taking the mutex.
struct StorageLock {
  std::mutex mutex;
  std::atomic<bool> poisoned{false};
};

StorageLock& storage_lock() {
  static StorageLock lock;
  return lock;
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The text of a configuration file for the scope check: empty when missing.
Result<std::string> read_settings_file(const std::filesystem::path& path) {
  auto text = config::read_config_text(path);
  if (text) return text;
  // A missing file reads as empty text, so a host that has not written its settings yet still gets
  // a scope.
  if (text.error().kind == ErrorKind::NotFound) return std::string();
  ZEV_DEBUG(kLogStorage, "Reading '{}' for the trusted-device scope failed: {}", path.string(),
            text.error().message);
  const bool open_failed = text.error().message == config::kFailedLoadFile;
  return fail(text.error().kind, std::string(open_failed ? kOpenAuthSettings : kReadAuthSettings));
}

// Computes the policy from the two files alone, with the same option layers and hashing as any
// other policy, so its digest can be compared with the one from memory.
Result<TrustedDevicePolicy> disk_policy() {
  auto options_text = read_settings_file(config::config_file_path(config::kConfig2Suffix));
  if (!options_text) return std::unexpected(options_text.error());
  auto options = config::parse_options_view(*options_text);
  if (!options) return fail(ErrorKind::InvalidData, std::string(kReadAuthSettings));
  auto password_text = read_settings_file(config::config_file_path(config::kConfigSuffix));
  if (!password_text) return std::unexpected(password_text.error());
  auto password = config::parse_password_view(*password_text);
  // Wiped before the parse result is checked, so the failure path leaves no password text in this
  // buffer either.
  sodium_memzero(password_text->data(), password_text->size());
  if (!password) return fail(ErrorKind::InvalidData, std::string(kReadAuthSettings));
  OptionMap map(options->options.begin(), options->options.end());
  auto policy =
      trusted_device_policy(*password, effective_trusted_device_options(std::move(map)), true);
  sodium_memzero(password->password.data(), password->password.size());
  return policy;
}

// Undoes store_trusted_device_grants: checks the "00" prefix, decodes the Base64 after it, opens
// the box, parses the JSON. Its caller answers any error by revoking the grants, so a new reason
// to fail here also discards stored sets.
Result<Grants> decode_stored_grants(std::string_view stored) {
  if (stored.size() < 2 || !stored.starts_with("00")) {
    return fail(ErrorKind::InvalidData, std::string(kInvalidEncryptedGrants));
  }
  auto sealed = zev_common::base64_decode(stored.substr(2));
  if (!sealed) return fail(ErrorKind::InvalidData, std::string(kInvalidEncryptedGrants));
  auto plain = config::machine_key_crypt(*sealed, false);
  if (!plain) return fail(ErrorKind::InvalidData, std::string(kDecryptFailed));
  auto grants = grants_from_json(
      std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  sodium_memzero(plain->data(), plain->size());
  return grants;
}

// Both trust fields as one record for store_trust_fields.
config::Config2 trust_fields(std::string legacy, std::optional<std::string> grants) {
  config::Config2 fields;
  fields.trusted_devices = std::move(legacy);
  if (grants) fields.trusted_devices_v2 = config::TomlItem::string(std::move(*grants));
  return fields;
}

// Appends the entries of the older list that are still valid at `now` and
// not in the set yet.
void migrate_legacy_devices(Grants& grants, const std::vector<LegacyDevice>& devices, int64_t now) {
  // Seeded with the records already in the set, so a stored record wins over an older entry with
  // the same id, and the first of two equal entries wins over the second.
  std::set<Digest> ids;
  for (const auto& record : grants.records) ids.insert(record_id(record));
  for (const auto& device : devices) {
    if (device.hwid.empty()) continue;
    // An entry without an expiry gets its creation time plus kLegacyLifetimeMs; an explicit 0
    // means no end.
    const int64_t expiry = device.info.expires_at
                               ? *device.info.expires_at
                               : saturating_add(device.info.time, kLegacyLifetimeMs);
    // Also skips entries created after `now`. With an expiry of 5000, an entry passes at 4999 and
    // is dropped at 5000.
    if (now < device.info.time || (expiry != 0 && expiry <= now)) continue;
    const auto verifier = legacy_device_verifier(device);
    if (!verifier) continue;
    Record record;
    record.verifier = *verifier;
    if (!ids.insert(record_id(record)).second) continue;
    record.info = device.info;
    record.info.expires_at = expiry;
    record.legacy = true;
    grants.records.push_back(std::move(record));
  }
}

}  // namespace

// Remembers how many exceptions are in flight, so a guard taken during an unwinding that is
// already under way does not poison the lock by itself.
TrustedDeviceStorageGuard::TrustedDeviceStorageGuard(std::unique_lock<std::mutex> lock)
    : lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

TrustedDeviceStorageGuard::TrustedDeviceStorageGuard(TrustedDeviceStorageGuard&& other) noexcept
    : lock_(std::move(other.lock_)), exceptions_at_entry_(other.exceptions_at_entry_) {}

// The mark is set before lock_ is destroyed, thus while the mutex is still held, and the next
// waiter sees it. Example: 0 exceptions at entry and 1 now poisons; an early return with an error
// does not. A moved-from guard owns no lock and does nothing.
TrustedDeviceStorageGuard::~TrustedDeviceStorageGuard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    storage_lock().poisoned.store(true);
  }
}

Result<TrustedDeviceStorageGuard> lock_trusted_device_storage() {
  auto& lock = storage_lock();
  std::unique_lock held(lock.mutex);
  // Tested after the mutex is acquired, so a thread that was waiting while the holder threw is
  // refused too; `held` unlocks on return.
  if (lock.poisoned.load()) return fail(std::string(kStorageLockPoisoned));
  return TrustedDeviceStorageGuard(std::move(held));
}

void clear_storage_poison() {
  storage_lock().poisoned.store(false);
}

void reset_trusted_device_state() {
  expiry_warning_throttle().reset();
  revocation_warning_throttle().reset();
  clear_warning_throttle().reset();
  out_of_sync_warning_throttle().reset();
  clear_storage_poison();
  trusted_device_settings() = TrustedDeviceSettings{};
}

Result<TrustedDevicePolicy> trusted_device_auth_scope() {
  auto memory_config = config::get_config();
  const PasswordView view{memory_config.password, memory_config.salt};
  sodium_memzero(memory_config.password.data(), memory_config.password.size());
  auto memory = trusted_device_policy(view, config::get_options(), false);
  auto disk = disk_policy();
  if (!disk) return std::unexpected(disk.error());
  // The expiry period is compared separately because the scope digest does not cover it.
  if (!digests_equal(memory.scope, disk->scope) ||
      memory.expiration_days != disk->expiration_days) {
    return fail(std::string(kAuthSettingsOutOfSync));
  }
  return memory;
}

// An older list alone counts as stored, so a rebind revokes it as well.
Result<bool> trusted_device_grants_stored() {
  auto present = config::stored_trust_grants_present();
  if (!present) return std::unexpected(present.error());
  if (*present) return true;
  auto fields = config::read_stored_trust_fields();
  if (!fields) return std::unexpected(fields.error());
  return !fields->second.empty();
}

Result<Grants> load_trusted_device_grants(const TrustedDeviceStorageGuard& held) {
  auto fields = config::read_stored_trust_fields();
  if (!fields) return std::unexpected(fields.error());
  const auto& [stored, legacy] = *fields;

  Grants grants;
  if (!stored.empty()) {
    auto decoded = decode_stored_grants(stored);
    if (!decoded) {
      // Unreadable grants are not an error for the caller: both trust fields are cleared, the
      // older list included, and an empty set without scope is returned. Only a failed clearing is
      // reported.
      warn_throttled(revocation_warning_throttle(), kLogStorage,
                     "Revoking unreadable trusted-device grants: " + decoded.error().message);
      if (auto revoked = config::store_trust_fields(trust_fields("", std::nullopt)); !revoked) {
        return std::unexpected(revoked.error());
      }
      return Grants{};
    }
    grants = std::move(*decoded);
  }
  // The usual path ends here without a write. The set is returned with whatever scope it has, so
  // comparing scopes is left to the caller.
  if (legacy.empty()) return grants;

  auto policy = trusted_device_auth_scope();
  if (!policy) return std::unexpected(policy.error());
  // With only an older list present, the new set is bound to the current scope first; otherwise
  // the comparison below would fail and the list would be dropped.
  if (stored.empty()) {
    if (auto reset = reset_trusted_device_grants(grants, policy->scope); !reset) {
      return std::unexpected(reset.error());
    }
  }
  // An older list found beside grants of another scope was made under other
  // settings: it goes without being migrated.
  if (grants.scope && digests_equal(*grants.scope, policy->scope)) {
    auto opened = config::decrypt_versioned_string(legacy, config::kCurrentSealVersion);
    // Returns before anything is written, so the older list stays stored.
    if (!opened.decrypted) return fail(ErrorKind::InvalidData, std::string(kLegacyDecryptFailed));
    auto devices = legacy_devices_from_json(opened.text);
    sodium_memzero(opened.text.data(), opened.text.size());
    if (!devices) return std::unexpected(devices.error());
    const int64_t now = current_time_ms();
    migrate_legacy_devices(grants, *devices, now);
    prune_trusted_device_grants(grants, now);
    limit_trusted_device_expiry(grants, policy->expiration_days, now);
  }
  // Written even if nothing was migrated, because this write is what empties the older list.
  if (auto written = store_trusted_device_grants(held, grants); !written) {
    return std::unexpected(written.error());
  }
  return grants;
}

// The unnamed guard only shows that the lock is held. The older list is overwritten with an empty
// text, so its entries must be merged into `grants` beforehand.
Status store_trusted_device_grants(const TrustedDeviceStorageGuard&, const Grants& grants) {
  std::string text = grants_to_json(grants);
  auto sealed = config::machine_key_crypt(bytes_of(text), true);
  sodium_memzero(text.data(), text.size());
  if (!sealed) return fail(std::string(kEncryptFailed));
  return config::store_trust_fields(trust_fields(
      "", std::string(config::kCurrentSealVersion) + zev_common::base64_encode(*sealed)));
}

// Holds the lock just for the presence check and must be called without it. The answer can be
// outdated on return, so the change itself has to decide again.
Status precheck_trusted_device_scope() {
  bool stored = false;
  {
    auto guard = lock_trusted_device_storage();
    if (!guard) return std::unexpected(guard.error());
    auto present = trusted_device_grants_stored();
    if (!present) return std::unexpected(present.error());
    stored = *present;
  }
  if (!stored) return {};
  auto policy = trusted_device_auth_scope();
  if (!policy) return std::unexpected(policy.error());
  return {};
}

// The revocation is on record before `action` runs, so a failure in between cannot leave old
// grants beside new settings. `action` must not take the storage lock, which would deadlock; if it
// throws, the guard poisons the lock.
Status rebind_trusted_device_grants(const std::function<void()>& action) {
  auto guard = lock_trusted_device_storage();
  if (!guard) return std::unexpected(guard.error());
  auto stored = trusted_device_grants_stored();
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) {
    action();
    return {};
  }
  Grants revoked;
  if (auto reset = reset_trusted_device_grants(revoked, std::nullopt); !reset) return reset;
  if (auto written = store_trusted_device_grants(*guard, revoked); !written) return written;

  action();

  // Computed only now because it has to cover the settings `action` wrote. An error from here on
  // means the action did run, while the stored set stays empty and without scope.
  auto policy = trusted_device_auth_scope();
  if (!policy) return std::unexpected(policy.error());
  Grants bound;
  if (auto reset = reset_trusted_device_grants(bound, policy->scope); !reset) return reset;
  return store_trusted_device_grants(*guard, bound);
}

// Both records are stored before the check, so an error from the scope leaves the new settings in
// place and only the grant fields untaken. set_config2 has to come before the moves below, which
// empty the fields of `config2`.
Status store_synced_config_task(config::Config config, config::Config2 config2) {
  auto guard = lock_trusted_device_storage();
  if (!guard) return std::unexpected(guard.error());
  config::set_config(std::move(config));
  config::set_config2(config2);
  // Grants travel with the settings they were made under: taken over only
  // when memory and disk now agree on those settings.
  auto policy = trusted_device_auth_scope();
  if (!policy) return std::unexpected(policy.error());
  config::Config2 fields;
  fields.trusted_devices = std::move(config2.trusted_devices);
  fields.trusted_devices_v2 = std::move(config2.trusted_devices_v2);
  return config::store_trust_fields(fields);
}

}  // namespace trusted_devices
