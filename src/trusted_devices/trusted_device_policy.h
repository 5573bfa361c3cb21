#pragma once
// The trusted-device policy that the options "2fa", "enable-trusted-devices"
// and "trusted-device-expiration-days" give, and the scope digest that binds
// stored grants to the authentication settings they were made under: a change
// of the password, its salt, the two-factor setting or the enabled flag gives
// another digest, and grants made under the old one stop counting.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "zev_common/config/config_views.h"
#include "zev_common/config/settings_maps.h"

namespace trusted_devices {

using Digest = std::array<uint8_t, 32>;
using zev_common::config::OptionMap;
using zev_common::config::PasswordView;

// Holds the password hash and salt: never log it.
struct TrustedDevicePolicy {
  std::string salt;
  std::string two_factor;
  Digest scope{};
  uint32_t expiration_days = 90;  // 0: grants never expire
  std::optional<Digest> password_hash;
  bool enabled = true;
  bool operator==(const TrustedDevicePolicy&) const = default;
};

inline constexpr uint32_t kDefaultExpirationDays = 90;

// DEFAULT_SETTINGS, overlaid by `options`, overlaid by OVERRIDE_SETTINGS.
OptionMap effective_trusted_device_options(OptionMap options);

// "0", "1", "7", "30" or "90" as that number; a missing or empty value 90;
// anything else 90 with a throttled warning.
uint32_t trusted_device_expiration_days(const OptionMap& options);

// Whether the maps differ on "2fa" or "enable-trusted-devices", compared as texts.
bool trusted_device_policy_changed(const OptionMap& current, const OptionMap& proposed);

// The compact JSON array [hash or null, salt, two_factor, enabled] whose
// SHA-256 is the scope digest.
std::string trusted_device_scope_text(const std::optional<Digest>& password_hash,
                                      const std::string& salt, const std::string& two_factor,
                                      bool enabled);

// The policy of one password view and effective option map. `stored_form`:
// the view was read from the file, so a "00"-sealed password is opened first.
TrustedDevicePolicy trusted_device_policy(const PasswordView& password, OptionMap options,
                                          bool stored_form);

// Constant-time comparison of two digests.
bool digests_equal(const Digest& a, const Digest& b);

}  // namespace trusted_devices
