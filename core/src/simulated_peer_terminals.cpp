// A simulated peer's terminals: the shells it opens for a terminal session, and the
// administrator's account it asks for first.
#include "simulated_peer_internal.h"

#include "peer_store.h"
#include "peer_terminals.h"
#include "wire_api.h"

namespace corvalis_core {

namespace {

SessionPoster poster_of(const std::string& session_id) {
  return [session_id](const std::string& text) {
    auto session = find_session(session_id);
    return session && session->inject(text);
  };
}

}  // namespace

// The peer keeps its shells past the session that opened them.
bool keeps_terminals(const std::string& peer_id) { return peer_option(peer_id, "terminal-persistent") == "Y"; }

// The peer asks for the account of its administrator before the terminal opens.
void Session::ask_terminal_admin() {
  std::lock_guard lock(mutex_);
  terminal_admin_ = true;
}

bool Session::asks_terminal_admin() {
  std::lock_guard lock(mutex_);
  return terminal_admin_;
}

// The account typed for an administrator terminal: any user name is taken.
void Session::os_login(const std::string& user) {
  std::lock_guard lock(mutex_);
  if (awaiting_ != "terminal-admin" || user.empty()) return;
  awaiting_.clear();
  wake_.notify_all();
}

namespace test {

std::vector<int32_t> peer_terminals(const std::string& peer_id) { return peer_terminal_ids(peer_id); }
std::string peer_terminal_kept_output(const std::string& peer_id, int32_t terminal_id) {
  return corvalis_core::peer_terminal_kept_output(peer_id, terminal_id);
}

}  // namespace test

namespace api {

void session_open_terminal(Reply<Unit> reply, SessionId sessionId, int32_t terminalId, uint32_t rows,
                           uint32_t cols) {
  auto session = find_session(sessionId);
  if (session) {
    open_peer_terminal(sessionId, session->peer_id(), keeps_terminals(session->peer_id()), terminalId, rows, cols,
                       poster_of(sessionId));
  }
  reply.ok();
}

void session_send_terminal_input(Reply<Unit> reply, SessionId sessionId, int32_t terminalId, std::string data) {
  if (find_session(sessionId)) send_peer_terminal_input(sessionId, terminalId, data, poster_of(sessionId));
  reply.ok();
}

void session_resize_terminal(Reply<Unit> reply, SessionId sessionId, int32_t terminalId, uint32_t rows,
                             uint32_t cols) {
  resize_peer_terminal(sessionId, terminalId, rows, cols);
  reply.ok();
}

void session_close_terminal(Reply<Unit> reply, SessionId sessionId, int32_t terminalId) {
  close_peer_terminal(sessionId, terminalId);
  reply.ok();
}

}  // namespace api

}  // namespace corvalis_core
