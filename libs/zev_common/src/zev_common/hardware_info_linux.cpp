/*
 * Answers the hardware queries on Linux from the cpuinfo file, the cpufreq folder and sysconf.
 * read_cpuinfo splits the file into one block of key and value pairs per logical processor, and
 * both public functions work on those blocks. Nothing is cached, so each call reads the sources
 * again, and a source that cannot be read leads to zero, empty or none, not to an error.
 */
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "zev_common/hardware_info.h"

namespace zev_common {

namespace {

struct CpuinfoEntry {
  std::string key;
  std::string value;
};

// "key\t: value" lines of /proc/cpuinfo; an empty line ends a processor.
std::vector<std::vector<CpuinfoEntry>> read_cpuinfo(const std::filesystem::path& file) {
  std::vector<std::vector<CpuinfoEntry>> processors;
  std::ifstream in(file);
  std::string line;
  std::vector<CpuinfoEntry> current;
  auto trim = [](std::string s) {
    const auto first = s.find_first_not_of(" \t");
    const auto last = s.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  };
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      // Several blank lines in a row must not produce an empty block, because the filter below
      // calls front() on each one.
      if (!current.empty()) processors.push_back(std::move(current));
      current.clear();
      continue;
    }
    // Split at the first colon, so a value may contain further colons.
    current.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
  }
  if (!current.empty()) processors.push_back(std::move(current));
  // Drops blocks that do not describe a processor, such as one about the board at the end.
  std::erase_if(processors, [](const auto& p) { return p.front().key != "processor"; });
  return processors;
}

std::string field(const std::vector<CpuinfoEntry>& processor, const std::string& key) {
  for (const auto& e : processor) {
    if (e.key == key) return e.value;
  }
  return {};
}

// The current frequency moves with frequency scaling, so the fingerprint
// would change from one start to the next; the maximum stays put.
std::optional<uint64_t> max_frequency_mhz(const HardwareInfoSettings& settings, const std::string& processor) {
  std::ifstream in(settings.cpu_folder / ("cpu" + processor) / "cpufreq" / "cpuinfo_max_freq");
  uint64_t khz = 0;
  // A missing, unreadable or zero value gives none, and the caller falls back to the current
  // frequency. The file counts in kHz: 3600000 becomes 3600.
  if (!(in >> khz) || khz == 0) return std::nullopt;
  return khz / 1000;
}

uint64_t current_frequency_mhz(const std::vector<CpuinfoEntry>& processor) {
  const std::string mhz = field(processor, "cpu MHz");
  // std::stod throws on text that is no number; a value such as 2400.75 is cut to 2400.
  try {
    return mhz.empty() ? 0 : static_cast<uint64_t>(std::stod(mhz));
  } catch (...) {
    return 0;
  }
}

}  // namespace

SystemInfo read_system_info(const HardwareInfoSettings& settings) {
  SystemInfo info;
  for (const auto& processor : read_cpuinfo(settings.cpuinfo)) {
    ProcessorInfo p;
    p.brand = field(processor, "model name");
    p.frequency_mhz =
        max_frequency_mhz(settings, field(processor, "processor")).value_or(current_frequency_mhz(processor));
    info.processors.push_back(std::move(p));
  }
  // sysconf gives -1 when it cannot tell, and the total then stays 0.
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) info.total_memory_bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  return info;
}

std::optional<uint32_t> system_control_u32(const std::string& name, const HardwareInfoSettings& settings) {
  if (name != "hw.physicalcpu") return std::nullopt;
  // Threads of one core share a pair and collapse in the set, while the physical id keeps equal
  // core ids of two sockets apart. Eight logical processors with two threads per core give 4.
  std::set<std::pair<std::string, std::string>> cores;
  for (const auto& processor : read_cpuinfo(settings.cpuinfo)) {
    const std::string core = field(processor, "core id");
    // One processor without a core id makes the count unreliable, so there is no answer at all.
    if (core.empty()) return std::nullopt;
    cores.emplace(field(processor, "physical id"), core);
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<uint32_t>(cores.size());
}

}  // namespace zev_common
