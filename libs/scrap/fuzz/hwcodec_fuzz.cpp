// The hardware-codec description another process sends after probing the
// machine's encoders and decoders. It must give a value or an error, never a
// crash, and what is written back must read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scrap/hwcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = scrap::hwcodec::parse_hwcodec_config(text)) {
    auto again = scrap::hwcodec::parse_hwcodec_config(scrap::hwcodec::hwcodec_config_to_json(*config));
    if (!again || scrap::hwcodec::hwcodec_config_to_json(*again) != scrap::hwcodec::hwcodec_config_to_json(*config)) std::abort();
    (void)scrap::hwcodec::hwcodec_config_debug(*config);
  }
  return 0;
}
