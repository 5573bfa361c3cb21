#pragma once
// The facts of the machine that the configuration store asks the system for.
// One implementation per platform (platform_linux.cpp); tests install their own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zev_common/result.h"

namespace zev_common::config {

struct LinkAddress {
  std::string interface_name;
  std::vector<uint8_t> address;  // the hardware address; may be all zeros (loopback)
};

class ConfigPlatform {
 public:
  virtual ~ConfigPlatform() = default;

  // The machine identifier as text (a UUID on the machines that have one).
  virtual Result<std::string> platform_uuid() = 0;
  // The host name as the system gives it, raw bytes.
  virtual Result<std::string> host_name() = 0;
  // Link-layer addresses of the network interfaces, in the system's order.
  virtual Result<std::vector<LinkAddress>> link_addresses() = 0;
  // Name of the effective user; nothing when the user database has no entry.
  virtual std::optional<std::string> effective_user_name() = 0;
  // Home folder of the real user in the user database; nothing when unknown.
  virtual std::optional<std::string> user_database_home() = 0;
  virtual uint32_t effective_uid() = 0;
  virtual void sleep_for(std::chrono::milliseconds pause) = 0;
};

// The platform in use: the system's unless a test installed another.
ConfigPlatform& config_platform();

// Installs a replacement (tests) or, with nullptr, the system's platform again.
void set_config_platform(std::shared_ptr<ConfigPlatform> platform);

std::shared_ptr<ConfigPlatform> make_system_platform();

}  // namespace zev_common::config
