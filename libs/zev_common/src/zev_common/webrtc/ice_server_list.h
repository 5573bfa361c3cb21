#pragma once
// The "ice-servers" option as the list of STUN and TURN servers of a new
// peer connection.
#include <string_view>
#include <vector>

#include "zev_common/webrtc/webrtc_stack.h"

namespace zev_common {

// Four public STUN servers in one entry, put first whenever the option
// yields no STUN server of its own.
IceServer default_stun_entry();

// Comma-separated ICE URLs: "stun:host[:port]", "stuns:...", and
// "turn(s)://user:pass@host[:port]" (TURN needs credentials). Each accepted
// entry becomes "scheme:host:port" (3478 when no port is given); unusable
// entries are skipped, some with a warning. Never fails.
std::vector<IceServer> parse_ice_servers(std::string_view text);

}  // namespace zev_common
