/*
 * Holds the process-wide settings, clock access and warning throttles that the trusted-device code
 * shares. The function-local statics are built on first use and handed out by reference, without a
 * lock around later access, so settings should be replaced only while no other thread reads them.
 */
#include "trusted_devices/trusted_device_settings.h"

#include "zev_common/logger.h"

namespace trusted_devices {

TrustedDeviceSettings& trusted_device_settings() {
  static TrustedDeviceSettings settings;
  return settings;
}

int64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

int64_t current_time_ms() {
  // A clock that is set is used as it is; the clamp to 0 applies to the system clock only.
  const auto& clock = trusted_device_settings().now_ms;
  return clock ? clock() : system_now_ms();
}

void warn_throttled(zev_common::config::LogThrottle& throttle, std::string_view target,
                    const std::string& message) {
  // No line comes back while a repeat is being held back, and then nothing is logged.
  if (auto line = throttle.pass(message, trusted_device_settings().warning_interval)) {
    ZEV_WARN(target, "{}", *line);
  }
}

zev_common::config::LogThrottle& expiry_warning_throttle() {
  static zev_common::config::LogThrottle throttle;
  return throttle;
}
zev_common::config::LogThrottle& revocation_warning_throttle() {
  static zev_common::config::LogThrottle throttle;
  return throttle;
}
zev_common::config::LogThrottle& clear_warning_throttle() {
  static zev_common::config::LogThrottle throttle;
  return throttle;
}
zev_common::config::LogThrottle& out_of_sync_warning_throttle() {
  static zev_common::config::LogThrottle throttle;
  return throttle;
}

}  // namespace trusted_devices
