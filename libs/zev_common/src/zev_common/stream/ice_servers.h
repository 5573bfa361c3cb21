#pragma once
// The ICE servers a WebRTC connection uses when nothing configures others.
// Every entry is a public STUN server reachable over IPv4 and IPv6.
#include <array>
#include <string_view>

namespace zev_common {

inline constexpr std::array<std::string_view, 4> DEFAULT_ICE_SERVERS = {
    "stun:stun.l.google.com:19302",
    "stun:stun1.l.google.com:19302",
    "stun:stun2.l.google.com:19302",
    "stun:stun.cloudflare.com:3478",
};

}  // namespace zev_common
