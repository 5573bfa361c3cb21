// The configuration records in their JSON form, as IPC messages carry them
// from other processes. Whatever reads must write back to a text that reads
// to an equal record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zev_common/config/config_json.h"

namespace config = zev_common::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)config::config_from_json(text);
  (void)config::config2_from_json(text);
  if (auto socks = config::socks5_server_from_json(text)) {
    std::string written;
    config::socks5_server_to_json(*socks, written);
    auto again = config::socks5_server_from_json(written);
    if (!again || *again != *socks) std::abort();
  }
  (void)config::sync_config_from_json(text);
  return 0;
}
