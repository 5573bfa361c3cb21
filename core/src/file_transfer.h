// File transfer between this machine's real file system and a simulated peer, whose files live
// in a sandbox folder of its own. Every peer path is checked to stay inside that folder: a ".."
// component, an absolute path outside it or a symbolic link that leads out is refused with
// "job_error". Jobs run on threads of their own and report "job_progress" (at most ten times a
// second each), "override_file_confirm" (the job waits for the answer), "job_done" and
// "job_error" on the session's stream. A cancelled transfer is offered again with
// "load_last_job" after the peer's next "peer_info".
#pragma once

#include <string>

namespace corvalis_core {

// The simulated peer calls this once a file-transfer connection has sent its "peer_info".
void file_transfer_connected(const std::string& session_id, const std::string& peer_id);
// Stops and forgets the session's jobs; returns once none of them runs. Called without any lock
// of the session held.
void file_transfer_session_ended(const std::string& session_id);
// The platform the simulated peer reports.
bool peer_is_windows(const std::string& peer_id);

}  // namespace corvalis_core
