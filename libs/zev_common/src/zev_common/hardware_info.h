#pragma once
// Hardware facts of this machine, from the platform's system information
// and system-control queries.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zev_common {

struct ProcessorInfo {
  std::string brand;
  // The processor's maximum frequency; the current one where the system does
  // not tell the maximum. 0 when neither is known.
  uint64_t frequency_mhz = 0;
};

struct SystemInfo {
  std::vector<ProcessorInfo> processors;  // one per logical processor
  uint64_t total_memory_bytes = 0;
};

struct HardwareInfoSettings {
  std::filesystem::path cpuinfo = "/proc/cpuinfo";
  // Holds cpu<N>/cpufreq/cpuinfo_max_freq (kHz) for processor N.
  std::filesystem::path cpu_folder = "/sys/devices/system/cpu";
};

SystemInfo read_system_info(const HardwareInfoSettings& settings = {});

// An unsigned 32-bit system-control value such as "hw.physicalcpu"; none
// when the name is unknown or the query fails.
std::optional<uint32_t> system_control_u32(const std::string& name, const HardwareInfoSettings& settings = {});

}  // namespace zev_common
