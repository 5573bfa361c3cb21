#pragma once
// Hardware facts of this machine, from the platform's system information
// and system-control queries.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zev_common {

struct ProcessorInfo {
  std::string brand;
  uint64_t frequency_mhz = 0;
};

struct SystemInfo {
  std::vector<ProcessorInfo> processors;  // one per logical processor
  uint64_t total_memory_bytes = 0;
};

SystemInfo read_system_info();

// An unsigned 32-bit system-control value such as "hw.physicalcpu"; none
// when the name is unknown or the query fails.
std::optional<uint32_t> system_control_u32(const std::string& name);

}  // namespace zev_common
