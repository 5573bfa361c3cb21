// The sessions with simulated peers: each one's life, its connection and the stream it tells the UI
// on, and the registry that finds a session by its id.
#include "simulated_peer_internal.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>

#include "file_transfer.h"
#include "main_api.h"
#include "peer_store.h"
#include "peer_terminals.h"
#include "port_forward.h"
#include "server_link.h"
#include "session_link.h"
#include "wire_api.h"
#include "zev_common/config/options.h"

namespace corvalis_core {

namespace {

// Whether IS_TERMINAL_ADMIN is "Y"; it is cleared either way.
bool take_terminal_admin_mark() {
  const char* mark = std::getenv("IS_TERMINAL_ADMIN");
  if (mark == nullptr) return false;
  const bool admin = std::string_view(mark) == "Y";
  ::unsetenv("IS_TERMINAL_ADMIN");
  return admin;
}

ConnKind kind_of(bool file_transfer, bool view_camera, bool port_forward, bool rdp, bool terminal) {
  if (file_transfer) return ConnKind::FileTransfer;
  if (port_forward || rdp) return ConnKind::PortForward;
  if (terminal) return ConnKind::Terminal;
  if (view_camera) return ConnKind::ViewCamera;
  return ConnKind::Desktop;
}

}  // namespace

std::mutex g_sessions_mutex;

// Transparent, so that the per-frame lookup by the C text of the UUID builds no string.
std::map<SessionId, std::shared_ptr<Session>, std::less<>> g_sessions;

// The session set_cur_session_id named last.
std::string g_current_session;

std::shared_ptr<Session> find_session(std::string_view id) {
  std::lock_guard lock(g_sessions_mutex);
  auto it = g_sessions.find(id);
  return it == g_sessions.end() ? nullptr : it->second;
}

// A connection token: 128 random bits as hex.
std::string new_conn_token() {
  std::random_device source;
  std::string token;
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    const uint32_t word = source();
    for (int shift = 28; shift >= 0; shift -= 4) token += kHex[(word >> shift) & 0xF];
  }
  return token;
}

// `logged_in`: the peer asks for no password (one given with the session, or a session that
// joins a connection which is already logged in).
Session::Session(SessionId id, std::string peer_id, ConnKind kind, bool logged_in)
    : id_(std::move(id)), peer_id_(std::move(peer_id)), kind_(kind) {
  const auto& settings = test::simulated_peer_settings();
  if (!settings.displays.empty()) {
    layout_ = settings.displays;
  } else {
    const size_t count = peer_id_.find("dual") != std::string::npos ? 2 : 1;
    layout_.assign(count, SimulatedDisplay{settings.width, settings.height, 1.0});
  }
  for (const auto& d : layout_) originals_.emplace_back(d.width, d.height);
  displays_ = static_cast<int32_t>(layout_.size());
  scripted_ = peer_id_.find("scripted") != std::string::npos;
  needs_login_ = (peer_id_.find("password") != std::string::npos || settings.passwords.contains(peer_id_)) && !logged_in;
  if (!needs_login_) conn_token_ = new_conn_token();
  state_.frame_interval = settings.frame_interval;
  whole_picture_changes_ = settings.whole_picture_changes;
}

// A second start (a tab moved to another window) takes the stream over; the old stream ends.
void Session::start(StreamSink<EventToUi> sink, std::vector<int32_t> shown) {
  std::lock_guard lock(mutex_);
  if (sink_) sink_->close();
  sink_ = sink;
  shown_ = std::move(shown);
  closed_ = false;
  // A frame announced on the old stream is never released there: the new
  // stream starts the frames afresh.
  for (auto& state : states_) state.pending = false;
  if (!scripted_ && !thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_all();
}

void Session::stop(bool tell_ui) {
  // The session's file jobs post on its stream: they end before the stream does.
  if (kind_ == ConnKind::FileTransfer) file_transfer_session_ended(id_);
  // A closed session relays nothing more.
  if (kind_ == ConnKind::PortForward) stop_session_port_forwards(id_);
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    if (tell_ui && sink_ && !closed_) {
      sink_->add(SessionEvent{"close"});
      sink_->close();
    }
    closed_ = true;
    stopping_ = true;
    worker = std::move(thread_);
  }
  wake_.notify_all();
  if (worker.joinable()) worker.join();
  decltype(recordings_) ended;
  {
    std::lock_guard lock(mutex_);
    recording_ = false;
    ended.swap(recordings_);
  }
}

bool Session::inject(const std::string& text) {
  std::lock_guard lock(mutex_);
  return sink_ && !closed_ && sink_->add(SessionEvent{text});
}

bool Session::inject_item(EventToUi item) {
  std::lock_guard lock(mutex_);
  return sink_ && !closed_ && sink_->add(std::move(item));
}

// Each reconnect is a new connection with an id of its own.
std::string Session::conn_session_id() {
  std::lock_guard lock(mutex_);
  return id_ + "-" + std::to_string(connection_);
}

void Session::reconnect() {
  std::lock_guard lock(mutex_);
  ++connection_;
  audit_guid_.clear();
}

std::string Session::audit_guid() {
  std::lock_guard lock(mutex_);
  return audit_guid_;
}

void Session::set_audit_guid(std::string guid) {
  std::lock_guard lock(mutex_);
  audit_guid_ = std::move(guid);
}

PeerState Session::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

void Session::post_event(const nlohmann::json& event) {
  if (sink_ && !closed_) sink_->add(SessionEvent{event.dump()});
}

void Session::connect_events() {
  nlohmann::json displays = nlohmann::json::array();
  for (int32_t i = 0; i < displays_; ++i) {
    displays.push_back(display_json(i, false));
    states_.push_back({std::make_unique<TestPicture>(layout_[i].width, layout_[i].height, i, whole_picture_changes_)});
  }
  const nlohmann::json resolutions = resolutions_json(0);
  const auto& settings = test::simulated_peer_settings();
  post_event({{"name", "peer_info"}, {"version", settings.version}, {"username", "user"}, {"hostname", "sim-" + peer_id_},
              {"platform", platform()}, {"sas_enabled", settings.sas_enabled ? "true" : "false"}, {"current_display", "0"},
              {"displays", displays.dump()}, {"features", R"({"privacy_mode":false})"},
              {"resolutions", resolutions.dump()}, {"platform_additions", platform_additions().dump()}});
  post_event({{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}, {"stream_type", ""}});
  post_event({{"name", "permission"}, {"keyboard", "true"}, {"clipboard", "true"}, {"audio", "true"},
              {"file", "true"}, {"restart", "true"}, {"recording", "true"}, {"block_input", "true"}});
  cursors_["1"] = cursor();
  if (sink_ && !closed_) sink_->add(CursorImage{"1", cursor()});
  post_event({{"name", "cursor_id"}, {"id", "1"}});
}

std::string Session::platform() const {
  const std::string& set = test::simulated_peer_settings().platform;
  if (!set.empty()) return set;
  return peer_is_windows(peer_id_) ? "Windows" : "Linux";
}

// What the peer adds to its information on its platform: the privacy-mode implementations and
// the virtual-display driver with the displays plugged in now.
nlohmann::json Session::platform_additions() const {
  const auto& settings = test::simulated_peer_settings();
  nlohmann::json additions = nlohmann::json::object();
  if (settings.privacy_mode_impls) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, label] : *settings.privacy_mode_impls) list.push_back({key, label});
    additions["supported_privacy_mode_impl"] = list;
  }
  if (platform() == "Windows") additions["is_installed"] = settings.installed;
  if (settings.has_file_clipboard) additions["has_file_clipboard"] = true;
  if (!settings.virtual_display_driver.empty()) {
    additions["idd_impl"] = settings.virtual_display_driver;
    if (settings.virtual_display_driver == "amyuni_idd") {
      additions["amyuni_virtual_displays"] = state_.virtual_displays.size();
    } else {
      additions["corvalis_virtual_displays"] = state_.virtual_displays;
    }
  }
  return additions;
}

void Session::remember_peer() const {
  update_peer(peer_id_, [&](PeerRecord& peer) {
    peer.info["username"] = "user";
    peer.info["hostname"] = "sim-" + peer_id_;
    peer.info["platform"] = platform();
    peer.access_time = std::time(nullptr);
  });
}

void Session::run() {
  std::unique_lock lock(mutex_);
  if (needs_login_) {
    post_msgbox("input-password", "Password Required", "");
    wake_.wait(lock, [&] { return stopping_ || !needs_login_; });
  }
  if (stopping_) return;
  if (terminal_admin_) {
    awaiting_ = "terminal-admin";
    post_msgbox("terminal-admin-login", "Terminal (Run as administrator)", "");
    wake_.wait(lock, [&] { return stopping_ || awaiting_.empty(); });
    if (stopping_) return;
  }
  if (!ask_and_wait(lock, "insecure", [&] {
        post_msgbox("insecure-connection", "Connection Error", "This connection is not secure");
      }))
    return;
  if (!ask_and_wait(lock, "2fa", [&] { post_msgbox("input-2fa", "2FA Code", ""); })) return;
  if (!ask_and_wait(lock, "windows-session", [&] {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [sid, name] : test::simulated_peer_settings().windows_sessions)
          list.push_back({{"sid", sid}, {"name", name}});
        post_event({{"name", "set_multiple_windows_session"}, {"windows_sessions", list.dump()}});
      }))
    return;
  if (prompt_wanted("os-password")) state_.locked = true;
  // Written before the peer's information goes out: the UI reloads the recent sessions when
  // that arrives, and must find this one there. Writing touches files; the session lock is
  // not needed for it.
  lock.unlock();
  remember_peer();
  lock.lock();
  if (stopping_) return;
  connect_events();
  lock.unlock();
  if (kind_ == ConnKind::FileTransfer) file_transfer_connected(id_, peer_id_);
  settings_changed();
  lock.lock();
  // Only a connection with a picture reports its quality.
  const bool reports_quality = kind_ == ConnKind::Desktop || kind_ == ConnKind::ViewCamera;
  const auto report_interval = test::simulated_peer_settings().quality_interval;
  window_ = {};
  window_.start = std::chrono::steady_clock::now();
  auto next_report = window_.start + report_interval;
  while (!stopping_) {
    auto now = std::chrono::steady_clock::now();
    auto interval = state_.frame_interval;
    auto wake_at = now + std::chrono::hours(1);
    if (reports_quality) {
      // Before the frames due now, so that a report covers the frames of whole intervals.
      if (now >= next_report) {
        report_quality(now);
        next_report = next_report + report_interval < now ? now + report_interval : next_report + report_interval;
      }
      wake_at = std::min(wake_at, next_report);
    }
    // A terminal connection carries no picture.
    for (int32_t display : kind_ == ConnKind::Terminal ? std::vector<int32_t>{} : shown_) {
      DisplayState* state = display_state(display);
      if (state == nullptr || state->pending) continue;
      if (now < state->next_due) {
        wake_at = std::min(wake_at, state->next_due);
        continue;
      }
      state->picture->advance(overlay(display));
      state->pending = true;
      state->announced_at = std::chrono::steady_clock::now();
      // A steady schedule keeps the average rate at the pace despite late wake-ups; a
      // consumer that fell behind by more than a frame restarts it.
      state->next_due = state->next_due + interval < now ? now + interval : state->next_due + interval;
      ++window_.frames[display];
      window_.bytes += state->picture->size();
      if (recording_ && ensure_recording(display)) recordings_[display]->offer(state->picture->data(), state->picture->size());
      if (sink_ && !closed_) sink_->add(RgbaReady{display});
    }
    wake_.wait_until(lock, wake_at);
  }
}

std::optional<SessionFacts> session_facts(std::string_view session_id) {
  auto session = find_session(session_id);
  if (!session) return std::nullopt;
  return SessionFacts{session->peer_id(), session->kind()};
}

void session_pace_changed(std::string_view session_id) {
  if (auto session = find_session(session_id)) session->settings_changed();
}

std::optional<std::string> session_peer_id(std::string_view session_id) {
  auto session = find_session(session_id);
  if (!session) return std::nullopt;
  return session->peer_id();
}

bool post_session_event(std::string_view session_id, const std::string& event_text) {
  auto session = find_session(session_id);
  return session && session->inject(event_text);
}

namespace test {

SimulatedPeerSettings& simulated_peer_settings() {
  // A person trying a wrong password by hand (or a scenario driving the prompt) names the peers
  // and their passwords before the program starts.
  static SimulatedPeerSettings settings = [] {
    SimulatedPeerSettings s;
    const char* text = std::getenv("AMBERLYN_PEER_PASSWORDS");
    if (text == nullptr || *text == '\0') return s;
    const auto passwords = nlohmann::json::parse(text, nullptr, false);
    if (!passwords.is_object()) return s;
    for (const auto& [peer, password] : passwords.items()) {
      if (password.is_string()) s.passwords[peer] = password.get<std::string>();
    }
    return s;
  }();
  return settings;
}

bool inject_session_event(const SessionId& session_id, const std::string& event_text) {
  auto session = find_session(session_id);
  return session && session->inject(event_text);
}

std::optional<PeerState> peer_state(const std::string& session_id) {
  auto session = find_session(session_id);
  if (!session) return std::nullopt;
  return session->state();
}

std::string current_session_id() {
  std::lock_guard lock(g_sessions_mutex);
  return g_current_session;
}

void close_all_sessions() {
  decltype(g_sessions) sessions;
  {
    std::lock_guard lock(g_sessions_mutex);
    sessions.swap(g_sessions);
  }
  for (auto& [id, session] : sessions) session->stop(true);
  close_all_peer_terminals();
  std::lock_guard lock(g_sessions_mutex);
  g_current_session.clear();
}

}  // namespace test

namespace api {

SyncResult<std::string> session_add_sync(SessionId sessionId, std::string id, bool isFileTransfer, bool isViewCamera,
                                         bool isPortForward, bool isRdp, bool isTerminal, std::string,
                                         bool, std::string password, bool, std::optional<std::string> connToken,
                                         std::string) {
  // A remembered password logs in as a given one does; one the peer refuses leaves it asking.
  if (password.empty()) password = remembered_password(id);
  // The token of a logged-in session of the same peer reuses its login.
  bool token_logs_in = false;
  if (connToken && !connToken->empty()) {
    std::lock_guard lock(g_sessions_mutex);
    for (const auto& [other_id, other] : g_sessions)
      token_logs_in = token_logs_in || (other->peer_id() == id && other->conn_token() == connToken);
  }
  auto session = std::make_shared<Session>(sessionId, id,
                                           kind_of(isFileTransfer, isViewCamera, isPortForward, isRdp, isTerminal),
                                           peer_takes_password(id, password) || token_logs_in);
  // The mark the UI leaves for an administrator terminal is for the one terminal session added
  // next: it is taken away here, so that a later terminal never starts as administrator.
  if (isTerminal && take_terminal_admin_mark()) session->ask_terminal_admin();
  std::shared_ptr<Session> replaced;
  {
    std::lock_guard lock(g_sessions_mutex);
    auto& slot = g_sessions[sessionId];
    replaced = std::exchange(slot, session);
  }
  if (replaced) {
    replaced->stop(true);
    peer_terminals_session_ended(sessionId, keeps_terminals(replaced->peer_id()));
  }
  announce_session(sessionId, id);
  if (isPortForward && !isRdp) start_stored_port_forwards(sessionId, id);
  return std::string();
}

SyncResult<std::string> session_add_existed_sync(std::string id, SessionId sessionId, std::vector<int32_t>,
                                                 bool isViewCamera) {
  bool connected = false;
  {
    std::lock_guard lock(g_sessions_mutex);
    for (const auto& [other_id, other] : g_sessions) connected = connected || other->peer_id() == id;
  }
  if (!connected) return std::string("no connection to ") + id;
  auto session = std::make_shared<Session>(sessionId, id, isViewCamera ? ConnKind::ViewCamera : ConnKind::Desktop,
                                           true);
  {
    std::lock_guard lock(g_sessions_mutex);
    g_sessions[sessionId] = session;
  }
  announce_session(sessionId, id);
  return std::string();
}

void session_start(StreamSink<EventToUi> sink, SessionId sessionId, std::string) {
  auto session = find_session(sessionId);
  if (!session) {
    sink.fail("NO_SESSION", "no session " + sessionId);
    return;
  }
  // A port forward shows no picture: its peer sends no frames.
  session->start(sink, session->kind() == ConnKind::PortForward ? std::vector<int32_t>{} : std::vector<int32_t>{0});
}

void session_start_with_displays(StreamSink<EventToUi> sink, SessionId sessionId, std::string,
                                 std::vector<int32_t> displays) {
  auto session = find_session(sessionId);
  if (!session) {
    sink.fail("NO_SESSION", "no session " + sessionId);
    return;
  }
  session->start(sink, std::move(displays));
}

void session_close(Reply<Unit> reply, SessionId sessionId) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(g_sessions_mutex);
    auto it = g_sessions.find(sessionId);
    if (it != g_sessions.end()) {
      session = std::move(it->second);
      g_sessions.erase(it);
    }
  }
  if (session) {
    session->stop(true);
    peer_terminals_session_ended(sessionId, keeps_terminals(session->peer_id()));
    withdraw_session(sessionId);
  }
  reply.ok();
}

SyncResult<uint64_t> peer_get_sessions_count(std::string id, int32_t connType) {
  std::lock_guard lock(g_sessions_mutex);
  return static_cast<uint64_t>(std::count_if(g_sessions.begin(), g_sessions.end(), [&](const auto& entry) {
    return entry.second->peer_id() == id && static_cast<int32_t>(entry.second->kind()) == connType;
  }));
}

SyncResult<bool> session_is_multi_ui_session(SessionId sessionId) {
  auto session = find_session(sessionId);
  if (!session) return false;
  auto count = peer_get_sessions_count(session->peer_id(), static_cast<int32_t>(session->kind()));
  return count && *count > 1;
}

void session_reconnect(Reply<Unit> reply, SessionId sessionId, bool) {
  if (auto session = find_session(sessionId)) session->reconnect();
  reply.ok();
}

SyncResult<std::string> session_get_conn_session_id(SessionId sessionId) {
  auto session = find_session(sessionId);
  return session ? session->conn_session_id() : std::string();
}

// The audit records live beside the account server's API.
SyncResult<std::string> session_get_audit_server_sync(SessionId sessionId, std::string typ) {
  if (!find_session(sessionId)) return std::string();
  std::string base = test::simulated_peer_settings().audit_server;
  if (base.empty()) {
    base = zev_common::config::get_option("api-server");
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return std::string();
    base += "/api/audit";
  }
  return base + "/" + typ;
}

SyncResult<std::string> session_get_audit_guid(SessionId sessionId) {
  auto session = find_session(sessionId);
  return session ? session->audit_guid() : std::string();
}

void session_set_audit_guid(Reply<Unit> reply, SessionId sessionId, std::string guid) {
  if (auto session = find_session(sessionId)) session->set_audit_guid(std::move(guid));
  reply.ok();
}

}  // namespace api

}  // namespace corvalis_core
