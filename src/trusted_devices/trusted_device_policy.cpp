/*
 * Turns option maps and a password view into a policy whose digest can be compared. The option
 * layers are merged into one map, and that map, the password hash and the salt yield the policy
 * fields and the JSON text that is hashed. The expiry period stays outside the hashed text, so a
 * new period alone leaves the scope unchanged.
 */
#include "trusted_devices/trusted_device_policy.h"

#include <sodium.h>

#include <fmt/format.h>

#include "trusted_devices/trusted_device_settings.h"
#include "zev_common/json/json_writer.h"
#include "zev_common/password_security/password_security.h"

namespace trusted_devices {

namespace config = zev_common::config;
namespace json = zev_common::json;

// Later layers replace earlier ones key by key: for a "2fa" in all three, the override's value
// remains.
OptionMap effective_trusted_device_options(OptionMap options) {
  OptionMap effective = config::DEFAULT_SETTINGS().snapshot();
  for (auto& [key, value] : options) effective.insert_or_assign(key, std::move(value));
  config::OVERRIDE_SETTINGS().read([&](const OptionMap& overrides) {
    for (const auto& [key, value] : overrides) effective.insert_or_assign(key, value);
  });
  return effective;
}

uint32_t trusted_device_expiration_days(const OptionMap& options) {
  const auto it = options.find("trusted-device-expiration-days");
  if (it == options.end() || it->second.empty()) return kDefaultExpirationDays;
  // Whole texts are compared, nothing is parsed: "7" gives 7, while "07" or "14" matches no entry
  // and ends in the warning and 90.
  for (uint32_t days : {0u, 1u, 7u, 30u, 90u}) {
    if (it->second == std::to_string(days)) return days;
  }
  warn_throttled(
      expiry_warning_throttle(), kLogPolicy,
      fmt::format("Invalid trusted-device expiration period; using the default of {} days",
                  kDefaultExpirationDays));
  return kDefaultExpirationDays;
}

// A key held by just one of the maps counts as a change, even if its value is empty.
bool trusted_device_policy_changed(const OptionMap& current, const OptionMap& proposed) {
  for (const char* key : {"2fa", "enable-trusted-devices"}) {
    const auto a = current.find(key);
    const auto b = proposed.find(key);
    if (a == current.end()) {
      if (b != proposed.end()) return true;
    } else if (b == proposed.end() || a->second != b->second) {
      return true;
    }
  }
  return false;
}

// Field order and spelling are part of the digest: altering either gives every stored set a
// foreign scope. The quotes keep neighbours apart, so salt "a" with two_factor "bc" differs from
// "ab" with "c".
std::string trusted_device_scope_text(const std::optional<Digest>& password_hash,
                                      const std::string& salt, const std::string& two_factor,
                                      bool enabled) {
  std::string text = "[";
  if (password_hash) {
    json::write_byte_array(text, *password_hash);
  } else {
    text += "null";
  }
  text += ',';
  json::write_text(text, salt);
  text += ',';
  json::write_text(text, two_factor);
  text += ',';
  json::write_bool(text, enabled);
  text += ']';
  return text;
}

TrustedDevicePolicy trusted_device_policy(const PasswordView& password, OptionMap options,
                                          bool stored_form) {
  auto resolved = zev_common::password_security::resolve_permanent_password_hash(
      password.password, password.salt, stored_form);
  TrustedDevicePolicy policy;
  policy.salt = std::move(resolved.salt);
  if (resolved.present) policy.password_hash = resolved.hash;
  // Wipes the temporary hash only; the returned policy still carries its own copy.
  sodium_memzero(resolved.hash.data(), resolved.hash.size());
  if (auto it = options.find("2fa"); it != options.end()) policy.two_factor = it->second;
  const auto enabled = options.find("enable-trusted-devices");
  // Only the exact text "N" disables; a missing key, "Y" or "n" leaves the flag on.
  policy.enabled = enabled == options.end() || enabled->second != "N";
  policy.expiration_days = trusted_device_expiration_days(options);
  std::string text = trusted_device_scope_text(policy.password_hash, policy.salt, policy.two_factor,
                                               policy.enabled);
  crypto_hash_sha256(policy.scope.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  // The text spells the password hash.
  sodium_memzero(text.data(), text.size());
  return policy;
}

bool digests_equal(const Digest& a, const Digest& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace trusted_devices
