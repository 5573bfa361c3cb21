/*
 * Carries out the list, clear, remove and renew commands on the stored grant set, and the password
 * and salt changes that affect its scope. Each command handler takes the storage lock before
 * touching the set and holds it until it returns. Listing and renewing load through
 * load_trusted_device_grants_in_scope, which insists that the set matches the current
 * authentication scope; clearing and removing do not, so devices can still be revoked when it does
 * not match. Password and salt changes are handed to the rebind functions as callbacks.
 */
#include "trusted_devices/trusted_device_management.h"

#include <algorithm>
#include <set>

#include "trusted_devices/trusted_device_settings.h"
#include "zev_common/config/permanent_password/permanent_password.h"
#include "zev_common/json/json_writer.h"
#include "zev_common/password_security/password_security.h"

namespace trusted_devices {

namespace config = zev_common::config;
namespace json = zev_common::json;
using zev_common::fail;
namespace td = ipc::trusted_device;

namespace {

bool contains_id(const std::vector<ipc::RecordId>& ids, const Digest& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Result<ipc::TrustedDeviceReply> list_devices() {
  auto guard = lock_trusted_device_storage();
  if (!guard) return std::unexpected(guard.error());
  auto stored = trusted_device_grants_stored();
  if (!stored) return std::unexpected(stored.error());
  // Answering here keeps a plain listing from creating a set, which the scoped load below would
  // do.
  if (!*stored) return td::Devices{trusted_device_list_json({}, 0)};
  auto policy = trusted_device_auth_scope();
  if (!policy) return std::unexpected(policy.error());
  // Listing can write as well, since this load stores the set again when it prunes records.
  auto grants = load_trusted_device_grants_in_scope(*guard, policy->scope);
  if (!grants) return std::unexpected(grants.error());
  return td::Devices{trusted_device_list_json(*grants, current_time_ms())};
}

Result<ipc::TrustedDeviceReply> clear_devices() {
  auto guard = lock_trusted_device_storage();
  if (!guard) return std::unexpected(guard.error());
  auto stored = trusted_device_grants_stored();
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return td::Done{};
  std::optional<Digest> scope;
  // Unreadable settings do not stop the revocation. The set is then stored without a scope, and
  // the scoped load refuses such a set.
  if (auto policy = trusted_device_auth_scope()) {
    scope = policy->scope;
  } else {
    warn_throttled(clear_warning_throttle(), kLogTrustedDevices,
                   "Cannot read trusted-device authentication settings; revoking grants without an "
                   "authentication scope: " +
                       policy.error().message);
  }
  // The replacement starts from an empty set and the old one is not loaded, so its contents cannot
  // block clearing.
  Grants grants;
  if (auto reset = reset_trusted_device_grants(grants, scope); !reset) {
    return std::unexpected(reset.error());
  }
  if (auto written = store_trusted_device_grants(*guard, grants); !written) {
    return std::unexpected(written.error());
  }
  return td::Done{};
}

Result<ipc::TrustedDeviceReply> remove_devices(const std::vector<ipc::RecordId>& ids) {
  auto guard = lock_trusted_device_storage();
  if (!guard) return std::unexpected(guard.error());
  auto grants = load_trusted_device_grants(*guard);
  if (!grants) return std::unexpected(grants.error());
  const auto removed = std::erase_if(
      grants->records, [&](const Record& record) { return contains_id(ids, record_id(record)); });
  // Unknown or already removed ids count as success, and nothing is written.
  if (removed == 0) return td::Done{};
  if (auto written = store_trusted_device_grants(*guard, *grants); !written) {
    return std::unexpected(written.error());
  }
  return td::Done{};
}

Result<ipc::TrustedDeviceReply> renew_devices(const std::vector<ipc::RecordId>& ids) {
  if (ids.empty()) return fail(std::string(kSelectDevice));
  auto guard = lock_trusted_device_storage();
  if (!guard) return std::unexpected(guard.error());
  auto policy = trusted_device_auth_scope();
  if (!policy) return std::unexpected(policy.error());
  if (!policy->enabled || policy->two_factor.empty()) return fail(std::string(kRequireTwoFactor));
  // With 0 days there is no expiry to extend.
  if (policy->expiration_days == 0) return fail(std::string(kNeverExpire));
  auto grants = load_trusted_device_grants_in_scope(*guard, policy->scope);
  if (!grants) return std::unexpected(grants.error());
  const int64_t now = current_time_ms();
  // All ids are checked before any expiry changes, so one stale id fails the whole request with no
  // record renewed. Validity is tested again because the clock has been read anew since the load
  // pruned.
  for (const auto& id : ids) {
    const bool listed =
        std::any_of(grants->records.begin(), grants->records.end(),
                    [&](const Record& r) { return record_id(r) == id && record_is_valid(r, now); });
    if (!listed) return fail(std::string(kExpiredOrRevoked));
  }
  // Counted from now and not from the old expiry, so repeated renewals do not add up: 30 days from
  // 1767225600000 gives 1769817600000.
  const int64_t expiry =
      saturating_add(now, static_cast<int64_t>(policy->expiration_days) * kMillisPerDay);
  for (auto& record : grants->records) {
    if (contains_id(ids, record_id(record))) record.info.expires_at = expiry;
  }
  if (auto written = store_trusted_device_grants(*guard, *grants); !written) {
    return std::unexpected(written.error());
  }
  return td::Done{};
}

}  // namespace

// Loads the set, checks it against the scope and prunes it. The caller passes its lock guard,
// which covers the stores made here as well.
Result<Grants> load_trusted_device_grants_in_scope(const TrustedDeviceStorageGuard& held,
                                                   const Digest& scope) {
  auto grants = load_trusted_device_grants(held);
  if (!grants) return grants;
  auto stored = trusted_device_grants_stored();
  if (!stored) return std::unexpected(stored.error());
  // With nothing stored yet, a new empty set is bound to this scope and saved at once, so later
  // loads have a scope to compare with.
  if (!*stored) {
    if (auto reset = reset_trusted_device_grants(*grants, scope); !reset) {
      return std::unexpected(reset.error());
    }
    if (auto written = store_trusted_device_grants(held, *grants); !written) {
      return std::unexpected(written.error());
    }
  } else if (!grants->scope || !digests_equal(*grants->scope, scope)) {
    return fail(std::string(kGrantsOutOfSync));
  }
  // Saved only when records were dropped; a changed order alone is returned but not written.
  if (prune_trusted_device_grants(*grants, current_time_ms())) {
    if (auto written = store_trusted_device_grants(held, *grants); !written) {
      return std::unexpected(written.error());
    }
  }
  return grants;
}

std::string trusted_device_list_json(const Grants& grants, int64_t now) {
  std::string out = "{\"devices\":[";
  std::set<Digest> listed;
  bool first = true;
  for (const auto& record : grants.records) {
    // This also rules out an absent expiry, which the dereference below relies on.
    if (!record_is_valid(record, now)) continue;
    const Digest id = record_id(record);
    // Records that share an id appear once, as the first in set order, which after a prune is the
    // earliest created.
    if (!listed.insert(id).second) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"expires_at\":";
    json::write_int(out, *record.info.expires_at);
    out += ",\"id\":";
    json::write_text(out, record.info.id);
    out += ",\"name\":";
    json::write_text(out, record.info.name);
    out += ",\"platform\":";
    json::write_text(out, record.info.platform);
    out += ",\"record_id\":";
    json::write_byte_array(out, id);
    out += ",\"time\":";
    json::write_int(out, record.info.time);
    out += '}';
  }
  out += "]}";
  return out;
}

Result<ipc::TrustedDeviceReply> trusted_device_management_task(
    const ipc::TrustedDeviceCommand& command) {
  return std::visit(
      [](const auto& c) -> Result<ipc::TrustedDeviceReply> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, td::List>) {
          return list_devices();
        } else if constexpr (std::is_same_v<C, td::Clear>) {
          return clear_devices();
        } else if constexpr (std::is_same_v<C, td::Remove>) {
          return remove_devices(c.ids);
        } else {
          // Takes whichever command type is left, so a new one that has ids would be treated as a
          // renewal unless it gets its own branch.
          return renew_devices(c.ids);
        }
      },
      command);
}

// The caller's would_change only decides whether the scope is checked up front, failing before
// anything is stored. Whether to rebind is decided afresh from the password itself, so a wrong
// hint does not skip the rebind.
Result<bool> set_permanent_password_task(const std::string& password, bool would_change) {
  if (would_change) {
    if (auto checked = precheck_trusted_device_scope(); !checked) {
      return std::unexpected(checked.error());
    }
  }
  if (zev_common::password_security::permanent_password_would_change(password)) {
    // The store runs as a callback inside the rebind, which lets the rebind control when the
    // password changes relative to the grants.
    return rebind_trusted_device_grants_with(
        [&] { return config::store_permanent_password(password); });
  }
  return config::store_permanent_password(password);
}

Status set_salt_task(const std::string& salt, bool differs) {
  if (differs) {
    if (auto checked = precheck_trusted_device_scope(); !checked) return checked;
  }
  // Compared with the stored salt whatever differs says; an equal salt is written without touching
  // the grants.
  if (salt != config::get_permanent_password_storage().second) {
    return rebind_trusted_device_grants([&] { config::set_salt(salt); });
  }
  config::set_salt(salt);
  return {};
}

}  // namespace trusted_devices
