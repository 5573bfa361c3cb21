/*
 * Builds the settings at first use, copying the library's default server list and setting port 53
 * on the route target.
 */
#include "common/nat_settings.h"

#include "zev_common/stream/ice_servers.h"

namespace common {

NatSettings::NatSettings()
    : ice_servers(zev_common::DEFAULT_ICE_SERVERS.begin(), zev_common::DEFAULT_ICE_SERVERS.end()),
      ipv6_route_target(boost::asio::ip::make_address_v6("2001:4860:4860::8888"), 53) {}

NatSettings& nat_settings() {
  static NatSettings settings;
  return settings;
}

}  // namespace common
