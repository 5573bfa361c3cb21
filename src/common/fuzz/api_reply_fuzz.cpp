// The API server's answers as the client reads them: the version check's
// reply. Each must give a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/software_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto url = common::parse_version_check_response(body)) (void)common::parse_update_release_url(*url);
  (void)common::parse_update_release_url(body);
  return 0;
}
