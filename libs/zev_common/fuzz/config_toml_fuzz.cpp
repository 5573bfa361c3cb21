// The configuration files as the store reads them: TOML text, then each
// record's decoder on the table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/config_file.h"
#include "zev_common/config/local_config.h"

namespace config = zev_common::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = config::parse_config_toml(text);
  if (!table) return 0;
  config::DroppedEntries dropped;
  (void)config::decode_config(*table, dropped);
  (void)config::decode_config2(*table);
  (void)config::decode_local_config(*table, dropped);
  return 0;
}
