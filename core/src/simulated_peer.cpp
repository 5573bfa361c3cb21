#include "simulated_peer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "main_api.h"
#include "peer_store.h"
#include "zev_common/config/options.h"
#include "wire_api.h"
#include "zev_common/config/options.h"

namespace corvalis_core {
namespace cfg = zev_common::config;
namespace {

constexpr int32_t kSquare = 64;  // side of the moving square of the test picture
constexpr int32_t kSquareStep = 8;

// One display's picture: a gradient with a white square that moves along a diagonal. Only the
// square's old and new places are redrawn per frame, so a frame costs little at any size.
class TestPicture {
 public:
  TestPicture(int32_t width, int32_t height, int32_t seed)
      : width_(width), height_(height), seed_(seed), pixels_(static_cast<size_t>(width) * height * 4) {
    for (int32_t y = 0; y < height_; ++y) paint_background(0, y, width_);
    paint_square();
  }

  void advance() {
    for (int32_t y = y0(); y < std::min(y0() + kSquare, height_); ++y) paint_background(x0(), y, kSquare);
    ++step_;
    paint_square();
  }

  const uint8_t* data() const { return pixels_.data(); }
  size_t size() const { return pixels_.size(); }

 private:
  int32_t x0() const { return std::max(0, static_cast<int32_t>((step_ * kSquareStep) % std::max(1, width_ - kSquare))); }
  int32_t y0() const { return std::max(0, static_cast<int32_t>((step_ * kSquareStep / 2) % std::max(1, height_ - kSquare))); }

  void paint_background(int32_t x_from, int32_t y, int32_t count) {
    uint8_t* p = pixels_.data() + (static_cast<size_t>(y) * width_ + x_from) * 4;
    for (int32_t x = x_from; x < std::min(x_from + count, width_); ++x) {
      *p++ = static_cast<uint8_t>(x * 255 / std::max(1, width_ - 1));
      *p++ = static_cast<uint8_t>(y * 255 / std::max(1, height_ - 1));
      *p++ = static_cast<uint8_t>(seed_ * 96);
      *p++ = 255;
    }
  }
  void paint_square() {
    for (int32_t y = y0(); y < std::min(y0() + kSquare, height_); ++y) {
      uint8_t* row = pixels_.data() + (static_cast<size_t>(y) * width_ + x0()) * 4;
      std::fill(row, row + static_cast<size_t>(std::min(kSquare, width_ - x0())) * 4, uint8_t{255});
    }
  }

  int32_t width_, height_, seed_;
  uint64_t step_ = 0;
  std::vector<uint8_t> pixels_;
};

struct DisplayState {
  std::unique_ptr<TestPicture> picture;
  bool pending = false;  // a frame was announced and not yet released
  std::chrono::steady_clock::time_point announced_at{};
  std::chrono::steady_clock::time_point next_due{};
};

std::mutex g_latency_mutex;
bool g_latency_recording = false;
std::vector<std::chrono::nanoseconds> g_latencies;

void record_frame_latency(std::chrono::nanoseconds latency) {
  std::lock_guard lock(g_latency_mutex);
  if (g_latency_recording) g_latencies.push_back(latency);
}

class Session {
 public:
  // `logged_in`: the peer asks for no password (one given with the session, or a session that
  // joins a connection which is already logged in).
  Session(SessionId id, std::string peer_id, ConnKind kind, bool logged_in)
      : id_(std::move(id)), peer_id_(std::move(peer_id)), kind_(kind) {
    displays_ = peer_id_.find("dual") != std::string::npos ? 2 : 1;
    scripted_ = peer_id_.find("scripted") != std::string::npos;
    needs_login_ = peer_id_.find("password") != std::string::npos && !logged_in;
  }
  ~Session() { stop(false); }

  const std::string& peer_id() const { return peer_id_; }
  ConnKind kind() const { return kind_; }

  // A second start (a tab moved to another window) takes the stream over; the old stream ends.
  void start(StreamSink<EventToUi> sink, std::vector<int32_t> shown) {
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

  void stop(bool tell_ui) {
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
  }

  // True when the peer waited for a password and took this one.
  bool login(const std::string& password) {
    std::lock_guard lock(mutex_);
    if (!needs_login_) return false;
    if (password.empty()) {
      post_event({{"name", "msgbox"}, {"type", "re-input-password"}, {"title", "Wrong Password"},
                  {"text", "Wrong Password"}, {"link", ""}, {"hasRetry", ""}});
      return false;
    }
    needs_login_ = false;
    wake_.notify_all();
    return true;
  }

  uint64_t frame_size(int32_t display) {
    std::lock_guard lock(mutex_);
    if (auto it = scripted_frames_.find(display); it != scripted_frames_.end()) return it->second.size();
    DisplayState* state = display_state(display);
    return state && state->pending ? state->picture->size() : 0;
  }

  const uint8_t* frame(int32_t display) {
    std::lock_guard lock(mutex_);
    if (auto it = scripted_frames_.find(display); it != scripted_frames_.end()) return it->second.data();
    DisplayState* state = display_state(display);
    return state && state->pending ? state->picture->data() : nullptr;
  }

  void release(int32_t display) {
    std::lock_guard lock(mutex_);
    scripted_frames_.erase(display);
    if (DisplayState* state = display_state(display)) {
      if (state->pending) record_frame_latency(std::chrono::steady_clock::now() - state->announced_at);
      state->pending = false;
    }
    wake_.notify_all();
  }

  void show(std::vector<int32_t> displays) {
    std::lock_guard lock(mutex_);
    shown_ = std::move(displays);
    wake_.notify_all();
  }

  bool inject(const std::string& text) {
    std::lock_guard lock(mutex_);
    return sink_ && !closed_ && sink_->add(SessionEvent{text});
  }

  // Empty pixels leave no pending frame: the UI reads its size as 0.
  bool inject_frame(int32_t display, std::vector<uint8_t> pixels) {
    std::lock_guard lock(mutex_);
    if (!sink_ || closed_) return false;
    if (pixels.empty()) {
      scripted_frames_.erase(display);
    } else {
      scripted_frames_[display] = std::move(pixels);
    }
    return sink_->add(RgbaReady{display});
  }

  bool frame_pending(int32_t display) {
    std::lock_guard lock(mutex_);
    return scripted_frames_.contains(display);
  }

  bool inject_item(EventToUi item) {
    std::lock_guard lock(mutex_);
    return sink_ && !closed_ && sink_->add(std::move(item));
  }

  // Each reconnect is a new connection with an id of its own.
  std::string conn_session_id() {
    std::lock_guard lock(mutex_);
    return id_ + "-" + std::to_string(connection_);
  }
  void reconnect() {
    std::lock_guard lock(mutex_);
    ++connection_;
    audit_guid_.clear();
  }
  std::string audit_guid() {
    std::lock_guard lock(mutex_);
    return audit_guid_;
  }
  void set_audit_guid(std::string guid) {
    std::lock_guard lock(mutex_);
    audit_guid_ = std::move(guid);
  }

  // The key combinations the peer's system acted on, oldest first. A peer
  // that still waits for its password acts on none.
  void press_system_keys(std::string keys) {
    std::lock_guard lock(mutex_);
    if (!needs_login_) system_keys_.push_back(std::move(keys));
  }
  std::vector<std::string> system_keys() {
    std::lock_guard lock(mutex_);
    return system_keys_;
  }

  bool recording() const { return recording_; }
  // The core confirms a recording change with "record_status".
  void set_recording(bool start) {
    std::lock_guard lock(mutex_);
    recording_ = start;
    post_event({{"name", "record_status"}, {"start", start ? "true" : "false"}});
  }

  // The core keeps every shape of the session, so that the UI can drop its
  // pixels and ask again.
  void remember_cursor(const std::string& id, const CursorShape& shape) {
    std::lock_guard lock(mutex_);
    cursors_[id] = shape;
  }
  std::optional<CursorShape> kept_cursor(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = cursors_.find(id);
    if (it == cursors_.end()) return std::nullopt;
    return it->second;
  }

  CursorShape cursor() const {
    CursorShape shape{.hotx = 0, .hoty = 0, .width = 16, .height = 16, .colors = {}};
    shape.colors.assign(16 * 16 * 4, 0);
    for (int i = 0; i < 16; ++i) {
      for (int j = 0; j <= i; ++j) std::fill_n(shape.colors.begin() + (i * 16 + j) * 4, 4, uint8_t{255});
    }
    return shape;
  }

 private:
  DisplayState* display_state(int32_t display) {
    if (display < 0 || static_cast<size_t>(display) >= states_.size()) return nullptr;
    return &states_[display];
  }

  void post_event(const nlohmann::json& event) {
    if (sink_ && !closed_) sink_->add(SessionEvent{event.dump()});
  }

  void connect_events() {
    SimulatedPeerSettings settings = test::simulated_peer_settings();
    nlohmann::json displays = nlohmann::json::array();
    for (int32_t i = 0; i < displays_; ++i) {
      displays.push_back({{"x", i * settings.width}, {"y", 0}, {"width", settings.width}, {"height", settings.height},
                          {"cursor_embedded", 0}, {"original_width", settings.width},
                          {"original_height", settings.height}});
      states_.push_back({std::make_unique<TestPicture>(settings.width, settings.height, i)});
    }
    nlohmann::json resolutions = nlohmann::json::array({{{"width", settings.width}, {"height", settings.height}}});
    post_event({{"name", "peer_info"}, {"version", "1.3.0"}, {"username", "user"}, {"hostname", "sim-" + peer_id_},
                {"platform", "Linux"}, {"sas_enabled", "false"}, {"current_display", "0"},
                {"displays", displays.dump()}, {"features", R"({"privacy_mode":false})"},
                {"resolutions", resolutions.dump()}, {"platform_additions", "{}"}});
    post_event({{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}, {"stream_type", ""}});
    post_event({{"name", "permission"}, {"keyboard", "true"}, {"clipboard", "true"}, {"audio", "true"},
                {"file", "true"}, {"restart", "true"}, {"recording", "true"}, {"block_input", "true"}});
    cursors_["1"] = cursor();
    if (sink_ && !closed_) sink_->add(CursorImage{"1", cursor()});
    post_event({{"name", "cursor_id"}, {"id", "1"}});
  }

  void remember_peer() const {
    update_peer(peer_id_, [&](PeerRecord& peer) {
      peer.info["username"] = "user";
      peer.info["hostname"] = "sim-" + peer_id_;
      peer.info["platform"] = "Linux";
      peer.access_time = std::time(nullptr);
    });
  }

  void run() {
    std::unique_lock lock(mutex_);
    if (needs_login_) {
      post_event({{"name", "msgbox"}, {"type", "input-password"}, {"title", "Password Required"}, {"text", ""},
                  {"link", ""}, {"hasRetry", ""}});
      wake_.wait(lock, [&] { return stopping_ || !needs_login_; });
    }
    if (stopping_) return;
    connect_events();
    // Writing the peer record touches files; the session lock is not needed for it.
    lock.unlock();
    remember_peer();
    lock.lock();
    while (!stopping_) {
      auto now = std::chrono::steady_clock::now();
      auto interval = test::simulated_peer_settings().frame_interval;
      auto wake_at = now + std::chrono::hours(1);
      for (int32_t display : shown_) {
        DisplayState* state = display_state(display);
        if (state == nullptr || state->pending) continue;
        if (now < state->next_due) {
          wake_at = std::min(wake_at, state->next_due);
          continue;
        }
        state->picture->advance();
        state->pending = true;
        state->announced_at = std::chrono::steady_clock::now();
        // A steady schedule keeps the average rate at the pace despite late wake-ups; a
        // consumer that fell behind by more than a frame restarts it.
        state->next_due = state->next_due + interval < now ? now + interval : state->next_due + interval;
        if (sink_ && !closed_) sink_->add(RgbaReady{display});
      }
      wake_.wait_until(lock, wake_at);
    }
  }

  SessionId id_;
  std::string peer_id_;
  ConnKind kind_;
  int32_t displays_ = 1;
  bool needs_login_ = false;
  bool scripted_ = false;
  std::atomic<bool> recording_ = false;
  std::map<int32_t, std::vector<uint8_t>> scripted_frames_;
  uint64_t connection_ = 1;
  std::string audit_guid_;
  std::map<std::string, CursorShape> cursors_;
  std::vector<std::string> system_keys_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<StreamSink<EventToUi>> sink_;
  std::vector<int32_t> shown_;
  std::vector<DisplayState> states_;
  bool closed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

std::mutex g_sessions_mutex;
// Transparent, so that the per-frame lookup by the C text of the UUID builds no string.
std::map<SessionId, std::shared_ptr<Session>, std::less<>> g_sessions;

std::shared_ptr<Session> find_session(std::string_view id) {
  std::lock_guard lock(g_sessions_mutex);
  auto it = g_sessions.find(id);
  return it == g_sessions.end() ? nullptr : it->second;
}

std::string remembered_password(const std::string& peer_id) {
  auto peer = load_peer(peer_id);
  return peer ? peer->password : std::string();
}

ConnKind kind_of(bool file_transfer, bool view_camera, bool port_forward, bool rdp, bool terminal) {
  if (file_transfer) return ConnKind::FileTransfer;
  if (port_forward || rdp) return ConnKind::PortForward;
  if (terminal) return ConnKind::Terminal;
  if (view_camera) return ConnKind::ViewCamera;
  return ConnKind::Desktop;
}

}  // namespace

std::optional<SessionFacts> session_facts(std::string_view session_id) {
  auto session = find_session(session_id);
  if (!session) return std::nullopt;
  return SessionFacts{session->peer_id(), session->kind()};
}

namespace test {

SimulatedPeerSettings& simulated_peer_settings() {
  static SimulatedPeerSettings settings;
  return settings;
}

bool inject_session_event(const SessionId& session_id, const std::string& event_text) {
  auto session = find_session(session_id);
  return session && session->inject(event_text);
}

bool inject_session_frame(const std::string& session_id, int32_t display, std::vector<uint8_t> pixels) {
  auto session = find_session(session_id);
  return session && session->inject_frame(display, std::move(pixels));
}

bool inject_session_texture(const std::string& session_id, int32_t display, bool gpu) {
  auto session = find_session(session_id);
  return session && session->inject_item(TextureReady{display, gpu});
}

bool inject_session_cursor(const std::string& session_id, const std::string& id, int32_t width, int32_t height) {
  auto session = find_session(session_id);
  if (!session) return false;
  CursorShape shape{.hotx = 0, .hoty = 0, .width = width, .height = height, .colors = {}};
  shape.colors.assign(static_cast<size_t>(width) * height * 4, uint8_t{255});
  session->remember_cursor(id, shape);
  return session->inject_item(CursorImage{id, std::move(shape)});
}

bool session_frame_pending(const std::string& session_id, int32_t display) {
  auto session = find_session(session_id);
  return session && session->frame_pending(display);
}

void set_frame_latency_recording(bool on) {
  std::lock_guard lock(g_latency_mutex);
  g_latency_recording = on;
}

std::vector<std::chrono::nanoseconds> take_frame_latencies() {
  std::lock_guard lock(g_latency_mutex);
  return std::exchange(g_latencies, {});
}

std::vector<std::string> session_system_keys(const std::string& session_id) {
  auto session = find_session(session_id);
  return session ? session->system_keys() : std::vector<std::string>{};
}

void close_all_sessions() {
  decltype(g_sessions) sessions;
  {
    std::lock_guard lock(g_sessions_mutex);
    sessions.swap(g_sessions);
  }
  for (auto& [id, session] : sessions) session->stop(true);
}

}  // namespace test

namespace api {

SyncResult<std::string> session_add_sync(SessionId sessionId, std::string id, bool isFileTransfer, bool isViewCamera,
                                         bool isPortForward, bool isRdp, bool isTerminal, std::string,
                                         bool, std::string password, bool, std::optional<std::string>,
                                         std::string) {
  // A remembered password logs in as a given one does.
  if (password.empty()) password = remembered_password(id);
  auto session = std::make_shared<Session>(sessionId, id,
                                           kind_of(isFileTransfer, isViewCamera, isPortForward, isRdp, isTerminal),
                                           !password.empty());
  std::shared_ptr<Session> replaced;
  {
    std::lock_guard lock(g_sessions_mutex);
    auto& slot = g_sessions[sessionId];
    replaced = std::exchange(slot, session);
  }
  if (replaced) replaced->stop(true);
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
  std::lock_guard lock(g_sessions_mutex);
  g_sessions[sessionId] = session;
  return std::string();
}

void session_start(StreamSink<EventToUi> sink, SessionId sessionId, std::string) {
  auto session = find_session(sessionId);
  if (!session) {
    sink.fail("NO_SESSION", "no session " + sessionId);
    return;
  }
  session->start(sink, {0});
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
  if (session) session->stop(true);
  reply.ok();
}

// An accepted password is remembered for the peer, or a remembered one forgotten, as the
// "Remember password" box says.
void session_login(Reply<Unit> reply, SessionId sessionId, std::string, std::string, std::string password,
                   bool remember) {
  auto session = find_session(sessionId);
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

void session_get_option(Reply<std::optional<std::string>> reply, SessionId sessionId, std::string arg) {
  auto session = find_session(sessionId);
  std::string value = session ? peer_option(session->peer_id(), arg) : std::string();
  if (value.empty()) return reply.ok(std::nullopt);
  reply.ok(value);
}

void session_get_peer_option(Reply<std::string> reply, SessionId sessionId, std::string name) {
  auto session = find_session(sessionId);
  reply.ok(session ? peer_option(session->peer_id(), name) : std::string());
}

void session_peer_option(Reply<Unit> reply, SessionId sessionId, std::string name, std::string value) {
  if (auto session = find_session(sessionId)) set_peer_option(session->peer_id(), name, value);
  reply.ok();
}

void session_get_ui_option(Reply<std::optional<std::string>> reply, SessionId sessionId, std::string k) {
  auto session = find_session(sessionId);
  std::string value = session ? peer_ui_option(session->peer_id(), k) : std::string();
  if (value.empty()) return reply.ok(std::nullopt);
  reply.ok(value);
}

void session_set_ui_option(Reply<Unit> reply, SessionId sessionId, std::string k, std::string v) {
  if (auto session = find_session(sessionId)) set_peer_ui_option(session->peer_id(), k, v);
  reply.ok();
}

// The simulated peer sends whole pictures only: there is nothing to redraw on request.
void session_refresh(Reply<Unit> reply, SessionId, uint64_t) { reply.ok(); }

void session_switch_display(Reply<Unit> reply, bool, SessionId sessionId, std::vector<int32_t> value) {
  if (auto session = find_session(sessionId)) session->show(std::move(value));
  reply.ok();
}

SyncResult<uint64_t> session_get_rgba_size(SessionId sessionId, uint64_t display) {
  auto session = find_session(sessionId);
  return session ? session->frame_size(static_cast<int32_t>(display)) : 0;
}

SyncResult<Unit> session_next_rgba(SessionId sessionId, uint64_t display) {
  if (auto session = find_session(sessionId)) session->release(static_cast<int32_t>(display));
  return Unit{};
}

void session_record_screen(Reply<Unit> reply, SessionId sessionId, bool start) {
  if (auto session = find_session(sessionId)) session->set_recording(start);
  reply.ok();
}

SyncResult<bool> session_get_is_recording(SessionId sessionId) {
  auto session = find_session(sessionId);
  return session && session->recording();
}

// Session toggles are the peer's options, on when "Y".
void session_get_toggle_option(Reply<std::optional<bool>> reply, SessionId sessionId, std::string arg) {
  auto session = find_session(sessionId);
  if (!session) return reply.ok(std::nullopt);
  reply.ok(peer_option(session->peer_id(), arg) == "Y");
}

SyncResult<bool> session_get_toggle_option_sync(SessionId sessionId, std::string arg) {
  auto session = find_session(sessionId);
  return session && peer_option(session->peer_id(), arg) == "Y";
}

void session_toggle_option(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId)) {
    const bool on = peer_option(session->peer_id(), value) == "Y";
    set_peer_option(session->peer_id(), value, on ? "" : "Y");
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

void session_ctrl_alt_del(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->press_system_keys("ctrl_alt_del");
  reply.ok();
}

void session_lock_screen(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->press_system_keys("lock_screen");
  reply.ok();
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

SyncResult<bool> session_is_keyboard_mode_supported(SessionId sessionId, std::string mode) {
  if (!find_session(sessionId)) return false;
  const auto& modes = test::simulated_peer_settings().keyboard_modes;
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// The keyboard mode is the peer's option, as the session toggles are.
void session_get_keyboard_mode(Reply<std::optional<std::string>> reply, SessionId sessionId) {
  auto session = find_session(sessionId);
  std::string mode = session ? peer_option(session->peer_id(), "keyboard_mode") : std::string();
  if (mode.empty()) return reply.ok(std::nullopt);
  reply.ok(mode);
}

void session_set_keyboard_mode(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId)) set_peer_option(session->peer_id(), "keyboard_mode", value);
  reply.ok();
}

void session_get_cursor_shape(Reply<std::optional<CursorShape>> reply, SessionId sessionId, std::string id) {
  auto session = find_session(sessionId);
  if (!session) return reply.ok(std::nullopt);
  reply.ok(session->kept_cursor(id));
}

// The view settings of a session are its peer's options, with the user's per-session defaults
// behind them.
static std::string view_setting(const SessionId& sessionId, const char* key) {
  auto session = find_session(sessionId);
  if (!session) return {};
  std::string value = peer_option(session->peer_id(), key);
  return value.empty() ? user_default_option(key) : value;
}

void session_get_view_style(Reply<std::optional<std::string>> reply, SessionId sessionId) {
  std::string value = view_setting(sessionId, "view_style");
  if (value.empty()) return reply.ok(find_session(sessionId) ? std::optional<std::string>("original") : std::nullopt);
  reply.ok(value);
}

void session_set_view_style(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId)) set_peer_option(session->peer_id(), "view_style", value);
  reply.ok();
}

void session_get_scroll_style(Reply<std::optional<std::string>> reply, SessionId sessionId) {
  std::string value = view_setting(sessionId, "scroll_style");
  if (value.empty()) return reply.ok(find_session(sessionId) ? std::optional<std::string>("scrollauto") : std::nullopt);
  reply.ok(value);
}

void session_set_scroll_style(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId)) set_peer_option(session->peer_id(), "scroll_style", value);
  reply.ok();
}

void session_get_edge_scroll_edge_thickness(Reply<std::optional<int32_t>> reply, SessionId sessionId) {
  if (!find_session(sessionId)) return reply.ok(std::nullopt);
  const std::string value = view_setting(sessionId, "edge-scroll-edge-thickness");
  int32_t thickness = 100;
  try {
    if (!value.empty()) thickness = std::stoi(value);
  } catch (const std::exception&) {
    thickness = 100;
  }
  reply.ok(thickness);
}

void session_set_edge_scroll_edge_thickness(Reply<Unit> reply, SessionId sessionId, int32_t value) {
  if (auto session = find_session(sessionId))
    set_peer_option(session->peer_id(), "edge-scroll-edge-thickness", std::to_string(value));
  reply.ok();
}

// The simulated peer sends its displays at their own size whatever size the UI draws them at.
void session_set_size(Reply<Unit> reply, SessionId, uint64_t, uint64_t, uint64_t) { reply.ok(); }

SyncResult<int32_t> get_next_texture_key() {
  static std::atomic<int32_t> next{0};
  return ++next;
}

// The simulated peer renders no textures itself: frames always come as RGBA notices.
SyncResult<bool> main_has_gpu_texture_render() { return false; }

SyncResult<bool> main_get_use_texture_render() { return cfg::get_option("use-texture-render") == "Y"; }

}  // namespace api
}  // namespace corvalis_core

extern "C" const uint8_t* session_get_rgba(const char* session_id, int32_t display) {
  if (session_id == nullptr) return nullptr;
  auto session = corvalis_core::find_session(session_id);
  return session ? session->frame(display) : nullptr;
}
