// The shells of the simulated peers: each terminal a session opens is a real /bin/sh on a
// pseudo-terminal, started in the peer's sandbox folder. Terminals belong to the peer, not to
// the session: a peer that keeps its terminals ("terminal-persistent") lets them outlive the
// session that opened them, holds their output meanwhile and hands them to the next session
// that opens the same terminal id.
//
// What a terminal reports goes to the session it is attached to as "terminal_response" events:
// "opened", "data" (Base64 of whole UTF-8 sequences), "closed" with the exit code, "error".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvalis_core {

// Posts one event text on a session's stream; false when the session is gone.
using SessionPoster = std::function<bool(const std::string& event_text)>;

// The peer's sandbox folder, made when missing: where its shells start and its files live.
std::filesystem::path peer_sandbox_folder(const std::string& peer_id);

// Opens terminal `terminal_id` of `peer_id` for the session, or attaches the session to that
// terminal when the peer kept it. `persistent`: the peer keeps its terminals past the session,
// and tells the session which others it kept.
void open_peer_terminal(const std::string& session_id, const std::string& peer_id, bool persistent,
                        int32_t terminal_id, uint32_t rows, uint32_t cols, SessionPoster post);
// Input for a terminal of the session; an "error" event when the session has no such terminal.
void send_peer_terminal_input(const std::string& session_id, int32_t terminal_id, const std::string& data,
                              const SessionPoster& post);
void resize_peer_terminal(const std::string& session_id, int32_t terminal_id, uint32_t rows, uint32_t cols);
// Ends the terminal's shell; no "closed" event follows.
void close_peer_terminal(const std::string& session_id, int32_t terminal_id);
// The session ended: its terminals are detached when `keep`, else their shells end.
void peer_terminals_session_ended(const std::string& session_id, bool keep);
// Ends every shell of every peer and waits for it.
void close_all_peer_terminals();
// The terminal ids the peer runs now, ascending.
std::vector<int32_t> peer_terminal_ids(const std::string& peer_id);
// What a detached shell of the peer wrote and keeps for the session that takes it up.
std::string peer_terminal_kept_output(const std::string& peer_id, int32_t terminal_id);

}  // namespace corvalis_core
