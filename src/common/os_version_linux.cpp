#include "common/os_version.h"

#include <fstream>
#include <string_view>

namespace common {

// The distribution's release from os-release, the nearest this system has to
// a product version.
std::string os_product_version() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
      constexpr std::string_view key = "VERSION_ID=";
      if (!line.starts_with(key)) continue;
      std::string value = line.substr(key.size());
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return {};
}

}  // namespace common
