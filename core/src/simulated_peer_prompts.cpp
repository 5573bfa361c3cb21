// The prompts a simulated peer asks before it connects, and the answers to them.
#include "simulated_peer_internal.h"

#include <algorithm>

#include "peer_store.h"
#include "wire_api.h"
#include "zev_common/config/options.h"

namespace corvalis_core {

namespace cfg = zev_common::config;

std::string remembered_password(const std::string& peer_id) {
  auto peer = load_peer(peer_id);
  return peer ? peer->password : std::string();
}

// A peer takes its own password when it has one, else any but an empty one and "wrong", which it
// refuses as a peer refuses a password that is not its own.
bool peer_takes_password(const std::string& peer_id, const std::string& password) {
  if (password.empty()) return false;
  const auto& own = test::simulated_peer_settings().passwords;
  const auto it = own.find(peer_id);
  return it != own.end() ? password == it->second : password != "wrong";
}

// True when the peer waited for a password and took this one.
bool Session::login(const std::string& password) {
  std::lock_guard lock(mutex_);
  if (!needs_login_) return false;
  if (!peer_takes_password(peer_id_, password)) {
    post_event({{"name", "msgbox"}, {"type", "re-input-password"}, {"title", "Wrong Password"},
                {"text", "Wrong Password"}, {"link", ""}, {"hasRetry", ""}});
    return false;
  }
  needs_login_ = false;
  conn_token_ = new_conn_token();
  wake_.notify_all();
  return true;
}

// None until the peer took a login.
std::optional<std::string> Session::conn_token() {
  std::lock_guard lock(mutex_);
  if (conn_token_.empty()) return std::nullopt;
  return conn_token_;
}

// Answers to the connection prompts; an answer to a prompt not asked changes nothing.
void Session::two_factor(const std::string& code, bool trust) {
  std::lock_guard lock(mutex_);
  if (awaiting_ != "2fa") return;
  if (code != test::simulated_peer_settings().two_factor_code) {
    post_msgbox("input-2fa", "2FA Code", "Wrong 2FA Code");
    return;
  }
  state_.trusts_this_device = trust;
  awaiting_.clear();
  wake_.notify_all();
}

void Session::choose_windows_session(const std::string& sid) {
  std::lock_guard lock(mutex_);
  if (awaiting_ != "windows-session") return;
  state_.windows_session = sid;
  awaiting_.clear();
  wake_.notify_all();
}

// "continue-insecure-connection": "Y" goes on, anything else ends the attempt.
void Session::set_common(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (key != "continue-insecure-connection" || awaiting_ != "insecure") return;
  refused_ = value != "Y";
  awaiting_.clear();
  wake_.notify_all();
}

// Elevation ends the blocked state with the wait box closed, or says why it failed.
void Session::elevate(std::optional<std::pair<std::string, std::string>> account) {
  std::lock_guard lock(mutex_);
  if (!prompt_wanted("elevation") || state_.elevated) return;
  const auto& settings = test::simulated_peer_settings();
  if (account && (account->first != settings.elevation_user || account->second != settings.elevation_password)) {
    post_msgbox("elevation-error", "Elevation Error", "Failed to elevate: wrong user name or password");
    return;
  }
  state_.elevated = true;
  post_event({{"name", "cancel_msgbox"}, {"tag", "wait-uac"}});
}

bool Session::prompt_wanted(const char* name) const {
  return std::find(prompts_.begin(), prompts_.end(), name) != prompts_.end();
}

void Session::post_msgbox(const std::string& type, const std::string& title, const std::string& text) {
  post_event({{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""}, {"hasRetry", ""}});
}

// Asks `prompt` (posted by `ask`) and waits until an answer clears it. False when the session
// stopped, or the user refused, meanwhile.
bool Session::ask_and_wait(std::unique_lock<std::mutex>& lock, const char* prompt, const std::function<void()>& ask) {
  if (!prompt_wanted(prompt)) return true;
  awaiting_ = prompt;
  ask();
  wake_.wait(lock, [&] { return stopping_ || awaiting_.empty(); });
  return !stopping_ && !refused_;
}

namespace api {

// An accepted password is remembered for the peer, or a remembered one forgotten, as the
// "Remember password" box says.
void session_login(Reply<Unit> reply, SessionId sessionId, std::string osUsername, std::string,
                   std::string password, bool remember) {
  auto session = find_session(sessionId);
  if (session && session->asks_terminal_admin()) session->os_login(osUsername);
  if (session && session->login(password)) {
    if (remember || !remembered_password(session->peer_id()).empty())
      update_peer(session->peer_id(), [&](PeerRecord& peer) { peer.password = remember ? password : ""; });
  }
  reply.ok();
}

void session_get_remember(Reply<std::optional<bool>> reply, SessionId sessionId) {
  auto session = find_session(sessionId);
  if (!session) return reply.ok(std::nullopt);
  reply.ok(!remembered_password(session->peer_id()).empty());
}

SyncResult<std::optional<std::string>> session_get_conn_token(SessionId sessionId) {
  auto session = find_session(sessionId);
  return session ? session->conn_token() : std::nullopt;
}

void session_send2fa(Reply<Unit> reply, SessionId sessionId, std::string code, bool trustThisDevice) {
  if (auto session = find_session(sessionId)) session->two_factor(code, trustThisDevice);
  reply.ok();
}

// The peer trusts devices when this side's option says so, as its own host would.
SyncResult<bool> session_get_enable_trusted_devices(SessionId sessionId) {
  return find_session(sessionId) != nullptr && cfg::get_option("enable-trusted-devices") != "N";
}

void session_send_selected_session_id(Reply<Unit> reply, SessionId sessionId, std::string sid) {
  if (auto session = find_session(sessionId)) session->choose_windows_session(sid);
  reply.ok();
}

void session_set_common(Reply<Unit> reply, SessionId sessionId, std::string key, std::string value) {
  if (auto session = find_session(sessionId)) session->set_common(key, value);
  reply.ok();
}

void session_elevate_direct(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->elevate(std::nullopt);
  reply.ok();
}

void session_elevate_with_logon(Reply<Unit> reply, SessionId sessionId, std::string username, std::string password) {
  if (auto session = find_session(sessionId)) session->elevate(std::pair{username, password});
  reply.ok();
}

}  // namespace api

}  // namespace corvalis_core
