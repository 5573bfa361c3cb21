// The port forwards of sessions. A forward listens on a loopback port of this machine and relays
// every connection it accepts to a host and port as the peer reaches them; the simulated peer
// runs on this machine, so what it reaches is what this machine reaches. All forwards share one
// I/O thread, started on first use.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace corvalis_core {

// Listens on 127.0.0.1:`local_port` (0: a free port) for the session and relays each accepted
// connection to `remote_host`:`remote_port`. Returns the port listened on, or why the port
// cannot be listened on (taken by this session already included). Blocks until it listens.
std::expected<uint16_t, std::string> start_port_forward(const std::string& session_id, uint16_t local_port,
                                                        const std::string& remote_host, uint16_t remote_port);

// Stops the session's forward on `local_port` and every connection it relays; false when there
// was none. Returns once the port is closed.
bool stop_port_forward(const std::string& session_id, uint16_t local_port);

// Stops every forward of the session (the session closed), or of every session.
void stop_session_port_forwards(const std::string& session_id);
void stop_all_port_forwards();

// Listens on every forward stored with the peer, for the session; a port that cannot be listened
// on is logged and left out.
void start_stored_port_forwards(const std::string& session_id, const std::string& peer_id);

}  // namespace corvalis_core
