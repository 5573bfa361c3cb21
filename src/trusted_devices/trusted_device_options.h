#pragma once
// An Options write and the trusted-device grants: a change of "2fa" or
// "enable-trusted-devices" revokes the grants and binds an empty set to the
// new scope; a change of "trusted-device-expiration-days" keeps them with
// their expiries limited to the new period; anything else only stores the
// options. The options are not stored when the grants cannot follow them.
#include "trusted_devices/trusted_device_policy.h"
#include "zev_common/result.h"

namespace trusted_devices {

inline constexpr std::string_view kGrantsRemainOutOfSync =
    "Trusted-device grants remain out of sync; applying options without changing those grants";

// Whether `options` changes the policy of the stored options; decides only
// whether apply_trusted_device_options runs the scope pre-check. Reads the
// configuration store; takes no storage lock.
bool trusted_device_options_change_hint(const OptionMap& options);

// Stores `options` with set_options_keeping_reg_recovery and brings the
// grants along. Blocking: run it on the worker pool (see
// on_trusted_device_options_changed in trusted_device_options_async.h).
zev_common::Status apply_trusted_device_options(OptionMap options, bool policy_change_hint);

}  // namespace trusted_devices
