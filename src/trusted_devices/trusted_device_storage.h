#pragma once
// The stored trusted-device grants: the field `trusted_devices_v2` of the
// second configuration record, "00" + Base64 of the machine-key box of the
// set's JSON. One process-wide storage lock orders every read-modify-write of
// them and the credential changes that go with it; it is taken before any lock
// of the configuration store and never held across IPC.
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "trusted_devices/trusted_device_grants.h"
#include "trusted_devices/trusted_device_policy.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/result.h"

namespace trusted_devices {

inline constexpr std::string_view kStorageLockPoisoned = "Trusted-device storage lock is poisoned";
inline constexpr std::string_view kEncryptFailed = "Could not encrypt trusted-device grants";
inline constexpr std::string_view kInvalidEncryptedGrants =
    "Invalid encrypted trusted-device grants";
inline constexpr std::string_view kDecryptFailed = "Could not decrypt trusted-device grants";
inline constexpr std::string_view kLegacyDecryptFailed = "Could not decrypt legacy trusted devices";
inline constexpr std::string_view kOpenAuthSettings = "Open trusted-device authentication settings";
inline constexpr std::string_view kReadAuthSettings = "Read trusted-device authentication settings";
inline constexpr std::string_view kAuthSettingsOutOfSync =
    "Trusted-device authentication settings are out of sync; reconnect after configuration sync";

// Holds the storage lock until it goes. When it goes while an exception
// unwinds the holder, the lock gets its poisoned mark, since the holder may
// have left a change half done.
class TrustedDeviceStorageGuard {
 public:
  TrustedDeviceStorageGuard(TrustedDeviceStorageGuard&& other) noexcept;
  TrustedDeviceStorageGuard& operator=(TrustedDeviceStorageGuard&&) = delete;
  ~TrustedDeviceStorageGuard();

 private:
  friend Result<TrustedDeviceStorageGuard> lock_trusted_device_storage();
  explicit TrustedDeviceStorageGuard(std::unique_lock<std::mutex> lock);
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

// Blocks until the storage lock is free. Not re-entrant. Fails with
// kStorageLockPoisoned (holding nothing) once a holder ended by an exception.
Result<TrustedDeviceStorageGuard> lock_trusted_device_storage();

// The policy of the settings held in memory, after checking that the files
// on disk give the same scope and expiry period. Takes no storage lock.
Result<TrustedDevicePolicy> trusted_device_auth_scope();

// Whether grants or the older device list are stored.
Result<bool> trusted_device_grants_stored();

// The stored set. Unreadable grants are revoked (and the empty set returned);
// an older device list is migrated into the set when it is bound to the
// current scope, dropped otherwise, and the set stored without it.
Result<Grants> load_trusted_device_grants(const TrustedDeviceStorageGuard& held);

// Writes the set in its stored form and empties the older list.
Status store_trusted_device_grants(const TrustedDeviceStorageGuard& held, const Grants& grants);

// Before a credential or policy change: whenever anything is stored, the
// scope must be computable, else the change must not happen.
Status precheck_trusted_device_scope();

// Under the storage lock: when grants are stored, revokes them (an empty set
// without scope), runs `action`, and binds an empty set to the scope that
// follows; when nothing is stored, only runs `action`. An error before the
// action means it did not run.
Status rebind_trusted_device_grants(const std::function<void()>& action);

// rebind_trusted_device_grants for an action with a value: the value, or the error.
template <class Action>
requires(!std::is_void_v<std::invoke_result_t<Action&>>)
    Result<std::invoke_result_t<Action&>> rebind_trusted_device_grants_with(Action action) {
  std::optional<std::invoke_result_t<Action&>> value;
  if (auto done = rebind_trusted_device_grants([&] { value.emplace(action()); }); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return std::move(*value);
}

// Stores the records of a configuration synchronisation and, when the
// settings are then in sync, takes over the grant fields of `config2` as they
// came. Blocking: run it on the worker pool.
Status store_synced_config_task(zev_common::config::Config config,
                                zev_common::config::Config2 config2);

// Clears the poisoned mark (tests; a process would restart).
void clear_storage_poison();

// Forgets the throttles, the poisoned mark of the storage lock and the
// settings, as a new process would start (tests).
void reset_trusted_device_state();

}  // namespace trusted_devices
