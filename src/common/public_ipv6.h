#pragma once
// Finding this computer's public IPv6 address: first from the source address
// the system would use towards the IPv6 internet, then from what public STUN
// servers see. Probes start at most once per interval (NatSettings).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zev_common/result.h"

namespace common {

namespace asio = boost::asio;
using udp = asio::ip::udp;

struct PublicIpv6Probe {
  std::mutex lock;  // held only to read or write the fields, never across I/O
  std::optional<udp::endpoint> public_address;  // port always 0
  std::optional<std::chrono::steady_clock::time_point> last_probe;
};
PublicIpv6Probe& PUBLIC_IPV6_PROBE();

// The address the last successful step found, if any.
std::optional<udp::endpoint> public_ipv6_address();
// Forgets the address and the time of the last probe (tests).
void reset_public_ipv6_probe();

// The body of the probe thread: the local check and then the STUN query, on
// a runtime of the thread's own. Never fails; outcomes are logged.
void probe_public_ipv6();

// False, doing nothing, within the interval after the last probe start.
// Otherwise records the start, stores the local source address when it is
// global unicast, and starts query_public_ipv6_via_stun on the caller's
// executor (true); the caller's runtime runs it to its end.
asio::awaitable<bool> check_public_ipv6_locally();

// Asks every STUN server at once; the first IPv6 answer within the race limit
// is stored and the other queries are dropped.
asio::awaitable<void> query_public_ipv6_via_stun();

// The address one STUN server ("host:port") reports, with that server text.
asio::awaitable<zev_common::Result<std::pair<std::string, udp::endpoint>>> stun_ipv6_probe(std::string server);

// The host:port texts of the "stun:" entries, in order.
std::vector<std::string> stun_servers_from(const std::vector<std::string>& ice_servers);

// In 2000::/3.
bool is_global_unicast_v6(const asio::ip::address& address);

}  // namespace common
