#pragma once
// The device fingerprint of the update check: selected device facts, the head
// hashed with SHA-512 and the last 32 bytes encrypted with AES-128 under the
// fingerprint key, which is a build setting (AMBERLYN_FINGERPRINT_KEY).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zev_common/hardware_info.h"
#include "zev_common/lib/process_runner.h"

namespace zev_common {

using AesKey = std::array<uint8_t, 16>;
using AesBlock = std::array<uint8_t, 16>;

// The key this build was configured with.
const AesKey& fingerprint_key();

struct DeviceFacts {
  std::string eol;
  std::string endianness;
  std::string brand;
  std::string speed_max;
  std::string cores;
  std::string physical_cores;
  std::string mem_total;
  std::string platform;
  std::string arch;
  std::string id;
  std::string addr;

  bool operator==(const DeviceFacts&) const = default;
};

// The names the update check asks for, in its order.
const std::vector<std::string>& update_check_fact_names();

struct FingerprintSettings {
  std::string route_program = "route";
  std::string networksetup_program = "networksetup";
  ProcessSettings commands;
  HardwareInfoSettings hardware;
};

// Gathers the facts; what cannot be obtained takes its fallback (empty, or
// "1" for the physical processor count). Never fails.
DeviceFacts collect_device_facts(const FingerprintSettings& settings = {});

// The hardware address: from the default route's interface as the network
// tool reports it (digits in the case it gives), else the first non-zero
// six-byte interface address in upper case; without colons; empty when none.
std::string hardware_address(const FingerprintSettings& settings = {});

// The fingerprint of the facts named in `names` (in that order; unknown
// names are skipped): 64 bytes when they give no bytes, else 96.
std::vector<uint8_t> fingerprint_of(const DeviceFacts& facts, const std::vector<std::string>& names,
                                    const AesKey& key);

// The process's facts, collected at the first call and never again;
// concurrent first callers wait for the one collection.
const DeviceFacts& DEVICE_FACTS();

// fingerprint_of DEVICE_FACTS() under fingerprint_key().
std::vector<uint8_t> get_fingerprint(const std::vector<std::string>& names);

// AES-128 encryption of one block; the key schedule is built for every call.
AesBlock aes128_encrypt_block(const AesKey& key, const AesBlock& block);

}  // namespace zev_common
