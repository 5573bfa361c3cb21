// Input and the session's actions, as the simulated peer's machine takes them.
#include "simulated_peer_internal.h"

#include <algorithm>

#include "corvalis_core/key_capture.h"
#include "peer_store.h"
#include "wire_api.h"

namespace corvalis_core {

// The key combinations the peer's system acted on, oldest first.
std::vector<std::string> Session::system_keys() {
  std::lock_guard lock(mutex_);
  return system_keys_;
}

// Input from the UI. A pointer message with a place moves the peer's cursor; the picture
// shows it from the next frame on.
void Session::mouse(const std::string& msg) {
  auto parsed = nlohmann::json::parse(msg, nullptr, false);
  std::lock_guard lock(mutex_);
  state_.last_mouse = msg;
  if (!parsed.is_object() || !parsed.contains("x") || !parsed.contains("y")) return;
  auto number = [](const nlohmann::json& v) -> std::optional<double> {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    try {
      return std::stod(v.get<std::string>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  auto x = number(parsed["x"]), y = number(parsed["y"]);
  if (!x || !y) return;
  // Only a move places the pointer: a press or release acts where it is (its x and y are
  // "0"), a wheel or trackpad message carries deltas, and a relative move goes by its own.
  const std::string type = parsed.contains("type") && parsed["type"].is_string() ? parsed["type"].get<std::string>() : "";
  if (type.empty()) {
    state_.cursor = std::pair{*x, *y};
  } else if (type == "move_relative") {
    const auto [cx, cy] = state_.cursor.value_or(std::pair{0.0, 0.0});
    state_.cursor = std::pair{cx + *x, cy + *y};
  }
}

void Session::pointer(const std::string& msg) {
  std::lock_guard lock(mutex_);
  state_.last_pointer = msg;
}

void Session::enter(bool on) {
  std::lock_guard lock(mutex_);
  state_.entered = on;
}

bool Session::entered() {
  std::lock_guard lock(mutex_);
  return state_.entered;
}

// A key press as the peer's machine takes it: printable characters are typed; Enter on the
// lock screen signs in again.
void Session::key(const std::string& character, int32_t usb_hid, bool down) {
  constexpr int32_t kEnter = 0x28, kKeypadEnter = 0x58;
  if (!down) return;
  std::lock_guard lock(mutex_);
  // The usage may come with its page (0x07) above the low 16 bits.
  const int32_t usage = usb_hid & 0xFFFF;
  if (usage == kEnter || usage == kKeypadEnter || character == "\r" || character == "\n") {
    state_.locked = false;
    return;
  }
  for (char c : character) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) state_.typed += c;
  }
  constexpr size_t kKept = 256;
  if (state_.typed.size() > kKept) state_.typed.erase(0, state_.typed.size() - kKept);
}

// A peer that still waits for its password acts on no system keys.
void Session::ctrl_alt_del() {
  std::lock_guard lock(mutex_);
  if (needs_login_) return;
  system_keys_.push_back("ctrl_alt_del");
  ++state_.ctrl_alt_del;
  state_.notice = "CTRL+ALT+DEL";
}

void Session::lock_screen() {
  std::lock_guard lock(mutex_);
  if (needs_login_) return;
  system_keys_.push_back("lock_screen");
  state_.locked = true;
}

// The peer confirms a privacy-mode change in its options and tells the UI to read them again.
void Session::privacy_mode(const std::string& impl, bool on) {
  {
    std::lock_guard lock(mutex_);
    state_.privacy_mode = on ? impl : std::string();
  }
  set_peer_option(peer_id_, "privacy-mode", on ? "Y" : "");
  set_peer_option(peer_id_, "privacy-mode-impl-key", on ? impl : "");
  std::lock_guard lock(mutex_);
  post_event({{"name", "update_privacy_mode"}});
}

// The simulated peer's user takes every call at once.
void Session::voice_call(bool on) {
  std::lock_guard lock(mutex_);
  if (on == state_.voice_call) return;
  state_.voice_call = on;
  if (on) {
    post_event({{"name", "on_voice_call_waiting"}});
    post_event({{"name", "on_voice_call_started"}});
  } else {
    post_event({{"name", "on_voice_call_closed"}, {"reason", ""}});
  }
}

void Session::printer_answer(int32_t id, const std::string& path, const std::string& printer) {
  std::lock_guard lock(mutex_);
  state_.printer_answers.push_back(std::to_string(id) + "|" + path + "|" + printer);
}

// The password typed at the sign-in screen: the right one signs in.
void Session::os_password(const std::string& password) {
  std::lock_guard lock(mutex_);
  if (!state_.locked) return;
  if (password == test::simulated_peer_settings().os_password) state_.locked = false;
}

// The peer comes back from a restart at its sign-in screen, with nothing typed and its pointer
// where nobody put it.
void Session::request_restart() {
  std::lock_guard lock(mutex_);
  state_.restart_requested = true;
  if (needs_login_) return;
  state_.typed.clear();
  state_.cursor.reset();
  state_.locked = true;
  state_.notice = "RESTARTED";
}

void Session::request_switch_sides() {
  std::lock_guard lock(mutex_);
  state_.switch_sides_requested = true;
}

namespace test {

std::vector<std::string> session_system_keys(const std::string& session_id) {
  auto session = find_session(session_id);
  return session ? session->system_keys() : std::vector<std::string>{};
}

}  // namespace test

namespace api {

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

void session_send_mouse(Reply<Unit> reply, SessionId sessionId, std::string msg) {
  if (auto session = find_session(sessionId)) session->mouse(msg);
  reply.ok();
}

void session_send_pointer(Reply<Unit> reply, SessionId sessionId, std::string msg) {
  if (auto session = find_session(sessionId)) session->pointer(msg);
  reply.ok();
}

// The core captures keys for a session while the pointer is over its view.
SyncResult<Unit> session_enter_or_leave(SessionId sessionId, bool enter) {
  if (auto session = find_session(sessionId)) session->enter(enter);
  return Unit{};
}

void set_cur_session_id(Reply<Unit> reply, SessionId sessionId) {
  {
    std::lock_guard lock(g_sessions_mutex);
    g_current_session = sessionId;
  }
  reply.ok();
}

void session_handle_ui_key_event(Reply<Unit> reply, SessionId sessionId, std::string character, int32_t usbHid,
                                 int32_t, bool downOrUp) {
  if (auto session = find_session(sessionId)) session->key(character, usbHid, downOrUp);
  reply.ok();
}

// A named key: a one-character name types that character.
void session_input_key(Reply<Unit> reply, SessionId sessionId, std::string name, bool down, bool press, bool, bool,
                       bool, bool) {
  if (auto session = find_session(sessionId); session && name.size() == 1) session->key(name, 0, down || press);
  reply.ok();
}

// A text typed as a whole, as the clipboard's keystrokes are: the peer takes it as typed keys.
void session_input_string(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId)) session->key(value, 0, true);
  reply.ok();
}

void session_ctrl_alt_del(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->ctrl_alt_del();
  reply.ok();
}

void session_lock_screen(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->lock_screen();
  reply.ok();
}

void session_toggle_privacy_mode(Reply<Unit> reply, SessionId sessionId, std::string implKey, bool on) {
  if (auto session = find_session(sessionId)) session->privacy_mode(implKey, on);
  reply.ok();
}

void session_request_voice_call(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->voice_call(true);
  reply.ok();
}

void session_close_voice_call(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->voice_call(false);
  reply.ok();
}

void session_printer_response(Reply<Unit> reply, SessionId sessionId, int32_t id, std::string path,
                              std::string printerName) {
  if (auto session = find_session(sessionId)) session->printer_answer(id, path, printerName);
  reply.ok();
}

void session_input_os_password(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId)) session->os_password(value);
  reply.ok();
}

void session_restart_remote_device(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->request_restart();
  reply.ok();
}

void session_switch_sides(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->request_switch_sides();
  reply.ok();
}

SyncResult<int32_t> get_double_click_time() { return test::simulated_machine().double_click_time_ms; }

}  // namespace api

}  // namespace corvalis_core

extern "C" void session_capture_key(const char* character, int32_t usb_hid, int32_t down) {
  using namespace corvalis_core;
  std::string current;
  {
    std::lock_guard lock(g_sessions_mutex);
    current = g_current_session;
  }
  auto session = find_session(current);
  if (session && session->entered()) session->key(character ? character : "", usb_hid, down != 0);
}
