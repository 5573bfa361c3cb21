// The session with a simulated peer, shared by the files that make it up: its life, connection
// and stream (simulated_peer_session.cpp), the prompts it asks before it connects
// (simulated_peer_prompts.cpp), its displays and frames (simulated_peer_picture.cpp), the input
// and actions its machine takes (simulated_peer_input.cpp), its terminals
// (simulated_peer_terminals.cpp) and the session's options (simulated_peer_options.cpp).
// Declarations only: each function is defined once, in the file of its part.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "corvalis_core/test_interface.h"
#include "peer_picture.h"
#include "session_recording.h"
#include "simulated_peer.h"
#include "wire_reply.h"

namespace corvalis_core {

struct DisplayState {
  std::unique_ptr<TestPicture> picture;
  // The picture of a new resolution, taken up once the frame the UI reads now is released.
  std::unique_ptr<TestPicture> next;
  bool pending = false;  // a frame was announced and not yet released
  std::chrono::steady_clock::time_point announced_at{};
  std::chrono::steady_clock::time_point next_due{};
};

class Session {
 public:
  // The session's life, connection and stream (simulated_peer_session.cpp).
  Session(SessionId id, std::string peer_id, ConnKind kind, bool logged_in);
  ~Session() { stop(false); }

  const std::string& peer_id() const { return peer_id_; }
  ConnKind kind() const { return kind_; }

  void start(StreamSink<EventToUi> sink, std::vector<int32_t> shown);
  void stop(bool tell_ui);
  bool inject(const std::string& text);
  bool inject_item(EventToUi item);
  std::string conn_session_id();
  void reconnect();
  std::string audit_guid();
  void set_audit_guid(std::string guid);
  PeerState state();

  // The prompts before the connection (simulated_peer_prompts.cpp).
  bool login(const std::string& password);
  std::optional<std::string> conn_token();
  void two_factor(const std::string& code, bool trust);
  void choose_windows_session(const std::string& sid);
  void set_common(const std::string& key, const std::string& value);
  void elevate(std::optional<std::pair<std::string, std::string>> account);

  // Displays, frames, recordings and screenshots (simulated_peer_picture.cpp).
  uint64_t frame_size(int32_t display);
  const uint8_t* frame(int32_t display);
  void release(int32_t display);
  void show(std::vector<int32_t> displays);
  bool inject_frame(int32_t display, std::vector<uint8_t> pixels);
  bool frame_pending(int32_t display);
  bool recording() const { return recording_; }
  void set_recording(bool start, const std::filesystem::path& root);
  void remember_cursor(const std::string& id, const CursorShape& shape);
  std::optional<CursorShape> kept_cursor(const std::string& id);
  void virtual_display(int32_t index, bool on);
  void change_codec(const std::string& preference);
  void settings_changed();
  void resend_display(int32_t display);
  void change_resolution(int32_t display, int32_t width, int32_t height);
  void take_screenshot(int32_t display);
  std::optional<std::vector<uint8_t>> take_pending_screenshot();
  CursorShape cursor() const;

  // Input and the session's actions (simulated_peer_input.cpp).
  std::vector<std::string> system_keys();
  void mouse(const std::string& msg);
  void pointer(const std::string& msg);
  void enter(bool on);
  bool entered();
  void key(const std::string& character, int32_t usb_hid, bool down);
  void ctrl_alt_del();
  void lock_screen();
  void privacy_mode(const std::string& impl, bool on);
  void voice_call(bool on);
  void printer_answer(int32_t id, const std::string& path, const std::string& printer);
  void os_password(const std::string& password);
  void request_restart();
  void request_switch_sides();

  // The administrator terminal (simulated_peer_terminals.cpp).
  void ask_terminal_admin();
  bool asks_terminal_admin();
  void os_login(const std::string& user);

 private:
  // simulated_peer_picture.cpp
  int32_t display_x(int32_t display) const;
  static int32_t scaled_width(const SimulatedDisplay& d);
  std::vector<std::pair<int32_t, int32_t>> resolutions_of(int32_t display) const;
  nlohmann::json resolutions_json(int32_t display) const;
  void post_switch_display(int32_t display);
  nlohmann::json display_json(int32_t display, bool texts) const;
  DisplayState* display_state(int32_t display);
  PeerOverlay overlay(int32_t display) const;
  bool ensure_recording(int32_t display);

  // What the peer did since its last report, for "update_quality_status".
  struct QualityWindow {
    std::chrono::steady_clock::time_point start{};
    std::map<int32_t, int64_t> frames;  // announced, per display
    uint64_t bytes = 0;  // of the frames announced
    std::chrono::nanoseconds latency{};  // from announcement to release, summed
    int64_t released = 0;
  };

  void report_quality(std::chrono::steady_clock::time_point now);

  // simulated_peer_session.cpp
  void post_event(const nlohmann::json& event);
  void connect_events();
  std::string platform() const;
  nlohmann::json platform_additions() const;
  void remember_peer() const;
  void run();

  // simulated_peer_prompts.cpp
  bool prompt_wanted(const char* name) const;
  void post_msgbox(const std::string& type, const std::string& title, const std::string& text);
  bool ask_and_wait(std::unique_lock<std::mutex>& lock, const char* prompt, const std::function<void()>& ask);

  SessionId id_;
  std::string peer_id_;
  ConnKind kind_;
  int32_t displays_ = 1;
  std::vector<SimulatedDisplay> layout_;
  std::vector<std::pair<int32_t, int32_t>> originals_;  // each display's size at the start
  bool needs_login_ = false;
  bool terminal_admin_ = false;
  bool scripted_ = false;
  std::atomic<bool> recording_ = false;
  std::map<int32_t, std::vector<uint8_t>> scripted_frames_;
  uint64_t connection_ = 1;
  std::string audit_guid_;
  std::map<std::string, CursorShape> cursors_;
  std::vector<std::string> system_keys_;
  PeerState state_;
  bool whole_picture_changes_ = false;
  std::vector<std::string> prompts_ = test::simulated_peer_settings().prompts;
  std::string awaiting_;  // the connection prompt waiting for its answer
  bool refused_ = false;
  bool elevation_asked_ = false;
  int frames_released_ = 0;
  std::optional<std::vector<uint8_t>> screenshot_;
  std::string conn_token_;  // empty until logged in
  bool i444_ = false;
  QualityWindow window_;
  std::filesystem::path recording_root_;
  std::map<int32_t, std::unique_ptr<SessionRecording>> recordings_;  // per display, while recording

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<StreamSink<EventToUi>> sink_;
  std::vector<int32_t> shown_;
  std::vector<DisplayState> states_;
  bool closed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The added sessions by id (simulated_peer_session.cpp).
extern std::mutex g_sessions_mutex;
extern std::map<SessionId, std::shared_ptr<Session>, std::less<>> g_sessions;
extern std::string g_current_session;
std::shared_ptr<Session> find_session(std::string_view id);

// Shared by the files above; each is defined, with its comment, in the file named.
std::string new_conn_token();                                // simulated_peer_session.cpp
std::string remembered_password(const std::string& peer_id);  // simulated_peer_prompts.cpp
bool peer_takes_password(const std::string& peer_id, const std::string& password);  // simulated_peer_prompts.cpp
bool keeps_terminals(const std::string& peer_id);            // simulated_peer_terminals.cpp

}  // namespace corvalis_core
