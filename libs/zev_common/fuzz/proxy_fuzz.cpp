// The proxy setting's texts: a proxy URL's host part as the HTTP(S) proxy
// paths read it, and a connection target. An accepted target must come back
// as a host and a port that can go into a request line unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zev_common/proxy/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zev_common::url_host_port("http", text, 80);
  (void)zev_common::url_host_port("https", text, 443);
  if (auto target = zev_common::parse_proxy_target(text)) {
    const auto [host, port] = zev_common::target_host_port(*target);
    (void)port;
    if (host.empty() || host.find_first_of(" \r\n\t", 0) != std::string_view::npos ||
        host.find('\0') != std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
