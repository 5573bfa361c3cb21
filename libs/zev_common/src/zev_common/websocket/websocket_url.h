#pragma once
// Which WebSocket endpoint stands for a rendezvous or relay server's host:port
// target when the option "allow-websocket" is on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zev_common/bytes_codec.h"

namespace zev_common {

// Durations and the clock of the WebSocket transport; tests shorten them.
struct WebSocketSettings {
  using Clock = std::chrono::steady_clock;
  // The warning about an unusable "websocket-port" goes out at most this often.
  std::chrono::milliseconds invalid_port_warning_interval{60000};
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // The largest message a connection takes in; a bigger one ends it. The same bound as a frame on TCP.
  size_t max_message_bytes = kMaxServerMessage;
};

// Process-wide; set before the first use.
WebSocketSettings& websocket_settings();
// Forgets what the warning gate has counted (tests).
void reset_websocket_warning_gate();

namespace websocket {

// "host:port" (host kept as written, a bracketed IPv6 keeps its brackets)
// with a port above 0; nothing for a text without one.
std::optional<std::pair<std::string, int32_t>> split_host_port(std::string_view text);

}  // namespace websocket

// The ws:// or wss:// URL of the server behind `target`, or `target`
// unchanged when WebSocket is off or the target has no port.
std::string websocket_url(std::string_view target);

}  // namespace zev_common
