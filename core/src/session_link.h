// What the parts of the core that serve a session (its file transfers) need of the simulated
// peer's sessions, without depending on the peer itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvalis_core {

// The peer of an added session; none for an unknown session.
std::optional<std::string> session_peer_id(std::string_view session_id);
// Posts `event_text` on the session's stream as its peer would; false for an unknown or closed
// session.
bool post_session_event(std::string_view session_id, const std::string& event_text);

}  // namespace corvalis_core
