// The trusted-device grants and the older device list as stored text, which
// another process or a damaged file may hand over. Each must give a value or
// an error, never a crash, and what is written back must read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trusted_devices/trusted_device_grants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace trusted_devices;
  if (auto grants = grants_from_json(text)) {
    auto again = grants_from_json(grants_to_json(*grants));
    if (!again || grants_to_json(*again) != grants_to_json(*grants)) std::abort();
  }
  if (auto devices = legacy_devices_from_json(text)) {
    for (const auto& device : *devices) (void)legacy_device_verifier(device);
  }
  return 0;
}
