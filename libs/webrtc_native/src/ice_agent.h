#pragma once
// The ICE side of a native peer connection: one libnice agent per peer on the
// GLib loop, its servers, candidates and connectivity state.
#include <cstdint>
#include <optional>
#include <string>

namespace webrtc_native {

// Resolves an ICE server's host to a numeric address, which is all libnice takes.
std::optional<std::string> numeric_host(const std::string& host);

struct IceUrl {
  bool turn = false;
  std::string host;
  uint16_t port = 3478;
  bool tcp = false;
  bool tls = false;
};

// "stun:host[:port]", "turn:host[:port][?transport=udp|tcp]" or
// "turns:host[:port]" (TURN over TLS, port 5349 unless given).
std::optional<IceUrl> parse_ice_url(const std::string& url);

}  // namespace webrtc_native
