#pragma once
// Every wait of the NAT-type test and of the public-IPv6 probe, and where the
// probe looks; tests shorten the waits and point it at their own servers.
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace common {

struct NatSettings {
  // NAT-type test: connecting and waiting for each answer.
  uint64_t exchange_timeout_ms = 18000;
  // The waits between attempts are 1, 3, 7, ... times this, at most 300 times.
  std::chrono::milliseconds retry_delay_unit{1000};

  // Public-IPv6 probe.
  std::chrono::milliseconds ipv6_probe_interval{60000};  // at most one probe start per interval
  uint64_t stun_race_limit_ms = 5000;                     // all STUN queries together
  std::chrono::milliseconds stun_timeout{10000};          // one STUN query
  std::chrono::milliseconds stun_retransmit_interval{1000};
  // The STUN servers are the "stun:" entries of this list.
  std::vector<std::string> ice_servers;
  // Any globally routed IPv6 address: the local check only asks for the
  // route to it and sends nothing (a public DNS resolver, port 53).
  boost::asio::ip::udp::endpoint ipv6_route_target;

  NatSettings();
};

// The process's settings, read by the test and probe threads when they start
// their steps; change them only while neither runs.
NatSettings& nat_settings();

}  // namespace common
