#pragma once
// What the trusted-device code shares: its log targets, the interval of its
// throttled warnings, the clock it reads, and a test-only reset.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "zev_common/config/log_throttle.h"

namespace trusted_devices {

inline constexpr std::string_view kLogTrustedDevices = "service::trusted_devices";
inline constexpr std::string_view kLogPolicy = "service::trusted_devices::policy";
inline constexpr std::string_view kLogStorage = "service::trusted_devices::storage";

struct TrustedDeviceSettings {
  // Repeats of one warning within this interval are counted, not logged.
  std::chrono::milliseconds warning_interval{30000};
  // Milliseconds since the Unix epoch; 0 while the clock stands before it.
  std::function<int64_t()> now_ms;
};
TrustedDeviceSettings& trusted_device_settings();

// The system clock in milliseconds since the epoch, 0 before the epoch.
int64_t system_now_ms();
// trusted_device_settings().now_ms, or the system clock when none is set.
int64_t current_time_ms();

// Logs `message` at warning level on `target` through `throttle`, which adds
// the " (xN)" count of the held-back repeats.
void warn_throttled(zev_common::config::LogThrottle& throttle, std::string_view target,
                    const std::string& message);

// The throttles of the warning sites (one each).
zev_common::config::LogThrottle& expiry_warning_throttle();
zev_common::config::LogThrottle& revocation_warning_throttle();
zev_common::config::LogThrottle& clear_warning_throttle();
zev_common::config::LogThrottle& out_of_sync_warning_throttle();

}  // namespace trusted_devices
