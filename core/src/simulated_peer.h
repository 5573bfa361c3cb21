// Sessions with a simulated peer. A started session tells the UI what a real peer would
// (peer_info, connection_ready, permissions, a cursor) and then sends RGBA frames of a moving
// test picture, one frame per display at a time: the next frame of a display is made only after
// the UI released the last one with session_next_rgba.
//
// The peer ID chooses the peer's behaviour: an ID containing "password" asks for a password
// first (any non-empty one is accepted), an ID containing "dual" has two displays.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core_export.h"
#include "wire_reply.h"
#include "wire_records.h"

extern "C" {
// The pending frame of `display` of the session whose UUID text is `session_id`; null when none.
// The bytes stay readable until session_next_rgba for that display.
CORVALIS_CORE_EXPORT const uint8_t* session_get_rgba(const char* session_id, int32_t display);
}

namespace corvalis_core {

// Connection kinds in the order the UI numbers them for peer_get_sessions_count.
enum class ConnKind : int32_t { Desktop = 0, FileTransfer, PortForward, Rdp, Terminal, ViewCamera };

struct SimulatedPeerSettings {
  int32_t width = 1920;  // size of every display
  int32_t height = 1080;
  std::chrono::microseconds frame_interval{33333};  // pace of the frames of each display
};

namespace test {
CORVALIS_CORE_EXPORT SimulatedPeerSettings& simulated_peer_settings();
// Posts `event_text` on the stream of the session, as the peer would.
CORVALIS_CORE_EXPORT bool inject_session_event(const SessionId& session_id, const std::string& event_text);
// Closes every session (with "close" and the end of its stream) and forgets it.
CORVALIS_CORE_EXPORT void close_all_sessions();
}  // namespace test

}  // namespace corvalis_core
