#include "trusted_devices/trusted_device_options.h"

#include "trusted_devices/trusted_device_settings.h"
#include "trusted_devices/trusted_device_storage.h"
#include "zev_common/config/options.h"

namespace trusted_devices {

namespace config = zev_common::config;
using zev_common::Status;

bool trusted_device_options_change_hint(const OptionMap& options) {
  return trusted_device_policy_changed(config::get_options(),
                                       effective_trusted_device_options(options));
}

Status apply_trusted_device_options(OptionMap options, bool policy_change_hint) {
  if (policy_change_hint) {
    if (auto checked = precheck_trusted_device_scope(); !checked) return checked;
  }
  // The hint was taken on another thread; what happens is decided on the
  // state as it is now.
  const OptionMap proposed = effective_trusted_device_options(options);
  const OptionMap current = config::get_options();
  const auto store_options = [&] { config::set_options_keeping_reg_recovery(std::move(options)); };

  if (trusted_device_policy_changed(current, proposed)) {
    return rebind_trusted_device_grants(store_options);
  }
  const uint32_t days = trusted_device_expiration_days(proposed);
  if (days == trusted_device_expiration_days(current)) {
    store_options();
    return {};
  }

  // The lock is held until the options are stored, so that no management
  // task sees grants clamped to a period that is not in force yet.
  auto guard = lock_trusted_device_storage();
  if (!guard) return std::unexpected(guard.error());
  auto stored = trusted_device_grants_stored();
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) {
    store_options();
    return {};
  }
  const int64_t now = current_time_ms();
  auto policy = trusted_device_auth_scope();
  if (!policy) return std::unexpected(policy.error());
  auto grants = load_trusted_device_grants(*guard);
  if (!grants) return std::unexpected(grants.error());
  if (!grants->scope || !digests_equal(*grants->scope, policy->scope)) {
    warn_throttled(out_of_sync_warning_throttle(), kLogPolicy, std::string(kGrantsRemainOutOfSync));
    store_options();
    return {};
  }
  clamp_trusted_device_expiry(*grants, days, now);
  if (auto written = store_trusted_device_grants(*guard, *grants); !written) return written;
  store_options();
  return {};
}

}  // namespace trusted_devices
