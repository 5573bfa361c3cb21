#pragma once
// Helpers between callers that hold a server name and the transports.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zev_common/stream/stream.h"

namespace zev_common {

struct SocketClientSettings {
  // A public wildcard-DNS service: "<ip>.<domain>" resolves to <ip>.
  std::string wildcard_dns_domain = "sslip.io";
};

// "host:port" for a host text and a port: an IPv6 literal is bracketed, a
// host that already has a colon (a port, or a scoped or compressed address)
// is kept as it is.
std::string host_with_port(std::string_view host, int32_t port);

// Opens a stream to `target` ("host:port") and picks its transport. Without a
// local address, the operating system picks the local port.
asio::awaitable<Result<Stream>> connect_tcp(std::string target, uint64_t timeout_ms);

// Opens the TCP side of a transport to `target` ("host:port"): through the
// configured proxy when there is one, else directly as framed_stream_connect.
asio::awaitable<Result<Stream>> connect_via_proxy(std::string target, std::optional<tcp::endpoint> local,
                                                  uint64_t ms_timeout);

// The first IPv6 address that the wildcard-DNS service gives for `address`,
// with `address`'s port. Fails with "Failed to get ipv6 from <domain>" when
// the answer holds no IPv6 address.
asio::awaitable<Result<tcp::endpoint>> resolve_ipv6_via_wildcard_dns(
    tcp::endpoint address, SocketClientSettings settings = {});

}  // namespace zev_common
