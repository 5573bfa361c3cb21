// The application's link to the user's server process (server_mode.h): the options it stores
// are handed there, to be synchronised with the root service, and each open session holds a
// connection there for as long as it lasts, so that the server process can tell root whether
// connections are active. All of it is best effort, in order, on one thread of its own that
// starts with the first use: without a server process the application works alone and says
// nothing about it.
#pragma once

#include <string>

namespace corvalis_core {

// Hands the stored options, as they are when the link's thread gets to it, to the server process.
void send_options_to_server();
// Announces session `session_id` with peer `peer_id` to the server process, in place of an
// earlier session of that id.
void announce_session(const std::string& session_id, const std::string& peer_id);
// Ends the announcement of session `session_id`, if there was one.
void withdraw_session(const std::string& session_id);

}  // namespace corvalis_core
