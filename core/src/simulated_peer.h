// Sessions with a simulated peer. A started session tells the UI what a real peer would
// (peer_info, connection_ready, permissions, a cursor) and then sends RGBA frames of a moving
// test picture, one frame per display at a time: the next frame of a display is made only after
// the UI released the last one with session_next_rgba.
//
// The peer ID chooses the peer's behaviour: an ID containing "password" asks for a password
// first (any non-empty one but "wrong" is accepted), an ID containing "dual" has two displays;
// a peer given a password of its own (SimulatedPeerSettings::passwords) asks for it and takes only it.
//
// A logged-in session holds a connection token: another session of the same peer added with it
// reuses that login and is asked for no password.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "arg_decoder.h"
#include "corvalis_core/session_frames.h"
#include "corvalis_core/test_interface.h"
#include "wire_reply.h"

namespace corvalis_core {

// Connection kinds in the order the UI numbers them for peer_get_sessions_count.
enum class ConnKind : int32_t { Desktop = 0, FileTransfer, PortForward, Rdp, Terminal, ViewCamera };

struct SessionFacts {
  std::string peer_id;
  ConnKind kind;
};
// The peer and kind of an added session; none for an unknown session.
std::optional<SessionFacts> session_facts(std::string_view session_id);
// The session's frame-rate settings changed: its peer takes up the pace they ask for.
void session_pace_changed(std::string_view session_id);

}  // namespace corvalis_core
