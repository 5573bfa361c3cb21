#pragma once
// The work that the IPC handler hands to the worker pool for the
// trusted-device grants: the management commands (list, clear, remove,
// renew) and the two credential writes (permanent password, salt), which
// revoke the grants and bind a fresh set to the new scope. Each is blocking
// and returns its result or an error whose message is the reply text.
#include <string>

#include "ipc/payloads.h"
#include "trusted_devices/trusted_device_storage.h"

namespace trusted_devices {

inline constexpr std::string_view kGrantsOutOfSync =
    "Trusted-device grants are out of sync; restart the host to synchronize";
inline constexpr std::string_view kSelectDevice = "Select at least one trusted device";
inline constexpr std::string_view kRequireTwoFactor =
    "Trusted devices require two-factor authentication to be enabled";
inline constexpr std::string_view kNeverExpire = "Trusted devices are configured to never expire";
inline constexpr std::string_view kExpiredOrRevoked =
    "Trusted device expired or was revoked; refresh the list";

// The reply to one TrustedDeviceManagement command.
Result<ipc::TrustedDeviceReply> trusted_device_management_task(
    const ipc::TrustedDeviceCommand& command);

// The stored set, checked to be bound to `scope` (a set with nothing stored
// is bound to it and stored) and pruned at the current time.
Result<Grants> load_trusted_device_grants_in_scope(const TrustedDeviceStorageGuard& held,
                                                   const Digest& scope);

// {"devices":[...]}: the records valid at `now`, oldest first, one per record id.
std::string trusted_device_list_json(const Grants& grants, int64_t now);

// The Config write of "permanent-password". `would_change` is the handler's
// permanent_password_would_change; the result is store_permanent_password's.
Result<bool> set_permanent_password_task(const std::string& password, bool would_change);

// The Config write of "salt". `differs` is whether the handler found it
// different from the stored salt.
Status set_salt_task(const std::string& salt, bool differs);

}  // namespace trusted_devices
