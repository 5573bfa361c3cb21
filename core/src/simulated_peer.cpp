#include "simulated_peer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "corvalis_core/key_capture.h"
#include "file_transfer.h"
#include "session_link.h"
#include "main_api.h"
#include "peer_picture.h"
#include "peer_terminals.h"
#include "peer_store.h"
#include "port_forward.h"
#include "server_link.h"
#include "session_recording.h"
#include "wire_api.h"
#include "zev_common/config/options.h"
#include "zev_common/config/local_config.h"

namespace corvalis_core {
namespace cfg = zev_common::config;
namespace {

struct DisplayState {
  std::unique_ptr<TestPicture> picture;
  // The picture of a new resolution, taken up once the frame the UI reads now is released.
  std::unique_ptr<TestPicture> next;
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

// The session's view setting: the peer's option, else the user's default for new sessions.
std::string peer_or_user_default(const std::string& peer_id, const char* key) {
  std::string value = peer_option(peer_id, key);
  return value.empty() ? user_default_option(key) : value;
}

// The pace a session with the peer asks for: the custom frame rate while the image quality is
// "custom" and the rate lies in 5..120 frames a second, else the peer's own pace.
std::chrono::microseconds asked_pace(const std::string& peer_id) {
  const auto own = test::simulated_peer_settings().frame_interval;
  if (peer_or_user_default(peer_id, "image_quality") != "custom") return own;
  const std::string text = peer_or_user_default(peer_id, "custom-fps");
  double fps = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fps);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return own;
  const auto whole = static_cast<int64_t>(fps);
  if (whole < 5 || whole > 120) return own;
  return std::chrono::microseconds(1'000'000 / whole);
}

// Bytes a second as the quality monitor shows them.
std::string speed_text(double bytes_per_second) {
  char text[32];
  if (bytes_per_second >= 1024.0 * 1024.0) {
    std::snprintf(text, sizeof text, "%.2fMB/s", bytes_per_second / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.2fkB/s", bytes_per_second / 1024.0);
  }
  return text;
}

class Session {
 public:
  // `logged_in`: the peer asks for no password (one given with the session, or a session that
  // joins a connection which is already logged in).
  Session(SessionId id, std::string peer_id, ConnKind kind, bool logged_in)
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
    needs_login_ = peer_id_.find("password") != std::string::npos && !logged_in;
    if (!needs_login_) conn_token_ = new_conn_token();
    state_.frame_interval = settings.frame_interval;
    whole_picture_changes_ = settings.whole_picture_changes;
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

  // The peer asks for the account of its administrator before the terminal opens.
  void ask_terminal_admin() {
    std::lock_guard lock(mutex_);
    terminal_admin_ = true;
  }
  bool asks_terminal_admin() {
    std::lock_guard lock(mutex_);
    return terminal_admin_;
  }
  // The account typed for an administrator terminal: any user name is taken.
  void os_login(const std::string& user) {
    std::lock_guard lock(mutex_);
    if (awaiting_ != "terminal-admin" || user.empty()) return;
    awaiting_.clear();
    wake_.notify_all();
  }

  // True when the peer waited for a password and took this one. It takes any but an empty one
  // and "wrong", which it refuses as a peer refuses a password that is not its own.
  bool login(const std::string& password) {
    std::lock_guard lock(mutex_);
    if (!needs_login_) return false;
    if (password.empty() || password == "wrong") {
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
  std::optional<std::string> conn_token() {
    std::lock_guard lock(mutex_);
    if (conn_token_.empty()) return std::nullopt;
    return conn_token_;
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
      if (state->pending) {
        const auto latency = std::chrono::steady_clock::now() - state->announced_at;
        record_frame_latency(latency);
        window_.latency += latency;
        ++window_.released;
      }
      state->pending = false;
      if (state->next) state->picture = std::move(state->next);
      // The foreground window that needs elevation comes up while the user watches the picture,
      // a few frames in: the UI's boxes of the connection's start are gone by then.
      constexpr int kFramesBeforeElevation = 10;
      if (prompt_wanted("elevation") && !elevation_asked_ && ++frames_released_ >= kFramesBeforeElevation) {
        elevation_asked_ = true;
        post_msgbox("on-uac", "Prompt", "Please wait for confirmation of UAC...");
      }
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

  // The key combinations the peer's system acted on, oldest first.
  std::vector<std::string> system_keys() {
    std::lock_guard lock(mutex_);
    return system_keys_;
  }

  bool recording() const { return recording_; }
  // Each shown display is recorded into a folder of its own under `root` (see
  // session_recording.h); the core confirms a change with "record_status", and a recording whose
  // folder cannot be made does not start.
  void set_recording(bool start, const std::filesystem::path& root) {
    decltype(recordings_) ended;
    std::lock_guard lock(mutex_);
    recording_root_ = root;
    recording_ = start;
    if (start) {
      for (int32_t display : shown_) {
        if (!ensure_recording(display)) recording_ = false;
      }
      if (!recording_) ended.swap(recordings_);
    } else {
      ended.swap(recordings_);
    }
    post_event({{"name", "record_status"}, {"start", recording_ ? "true" : "false"}});
    // `ended` goes after the lock: the writers finish what they hold without it.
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

  // Input from the UI. A pointer message with a place moves the peer's cursor; the picture
  // shows it from the next frame on.
  void mouse(const std::string& msg) {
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
  void pointer(const std::string& msg) {
    std::lock_guard lock(mutex_);
    state_.last_pointer = msg;
  }
  void enter(bool on) {
    std::lock_guard lock(mutex_);
    state_.entered = on;
  }
  bool entered() {
    std::lock_guard lock(mutex_);
    return state_.entered;
  }
  // A key press as the peer's machine takes it: printable characters are typed; Enter on the
  // lock screen signs in again.
  void key(const std::string& character, int32_t usb_hid, bool down) {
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
  void ctrl_alt_del() {
    std::lock_guard lock(mutex_);
    if (needs_login_) return;
    system_keys_.push_back("ctrl_alt_del");
    ++state_.ctrl_alt_del;
    state_.notice = "CTRL+ALT+DEL";
  }
  void lock_screen() {
    std::lock_guard lock(mutex_);
    if (needs_login_) return;
    system_keys_.push_back("lock_screen");
    state_.locked = true;
  }
  // The peer confirms a privacy-mode change in its options and tells the UI to read them again.
  void privacy_mode(const std::string& impl, bool on) {
    {
      std::lock_guard lock(mutex_);
      state_.privacy_mode = on ? impl : std::string();
    }
    set_peer_option(peer_id_, "privacy-mode", on ? "Y" : "");
    set_peer_option(peer_id_, "privacy-mode-impl-key", on ? impl : "");
    std::lock_guard lock(mutex_);
    post_event({{"name", "update_privacy_mode"}});
  }
  // Index -1 with `on` false plugs out every virtual display.
  // With the Amyuni driver index 0 plugs in (or out) one display more, up to four. The peer tells
  // the UI its new list as a platform-additions update.
  void virtual_display(int32_t index, bool on) {
    std::lock_guard lock(mutex_);
    auto& list = state_.virtual_displays;
    if (index < 0) {
      if (!on) list.clear();
    } else if (index == 0 && test::simulated_peer_settings().virtual_display_driver == "amyuni_idd") {
      if (on && list.size() < 4) list.push_back(static_cast<int32_t>(list.size()) + 1);
      if (!on && !list.empty()) list.pop_back();
    } else {
      std::erase(list, index);
      if (on) list.insert(std::upper_bound(list.begin(), list.end(), index), index);
    }
    // A scripted peer's information is the test's: it reports nothing of its own.
    if (!scripted_) post_event({{"name", "sync_platform_additions"}, {"platform_additions", platform_additions().dump()}});
  }
  // The peer encodes with the preferred codec when it has it, else with VP9.
  void change_codec(const std::string& preference) {
    std::lock_guard lock(mutex_);
    nlohmann::json codecs = nlohmann::json::parse(test::simulated_peer_settings().alternative_codecs, nullptr, false);
    const bool offered = preference == "vp9" ||
                         (codecs.is_object() && codecs.value(preference, nlohmann::json(false)) == true);
    state_.codec = offered ? preference : "vp9";
  }
  // The simulated peer's user takes every call at once.
  void voice_call(bool on) {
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
  void printer_answer(int32_t id, const std::string& path, const std::string& printer) {
    std::lock_guard lock(mutex_);
    state_.printer_answers.push_back(std::to_string(id) + "|" + path + "|" + printer);
  }
  // Answers to the connection prompts; an answer to a prompt not asked changes nothing.
  void two_factor(const std::string& code, bool trust) {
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
  void choose_windows_session(const std::string& sid) {
    std::lock_guard lock(mutex_);
    if (awaiting_ != "windows-session") return;
    state_.windows_session = sid;
    awaiting_.clear();
    wake_.notify_all();
  }
  // "continue-insecure-connection": "Y" goes on, anything else ends the attempt.
  void set_common(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    if (key != "continue-insecure-connection" || awaiting_ != "insecure") return;
    refused_ = value != "Y";
    awaiting_.clear();
    wake_.notify_all();
  }
  // The password typed at the sign-in screen: the right one signs in.
  void os_password(const std::string& password) {
    std::lock_guard lock(mutex_);
    if (!state_.locked) return;
    if (password == test::simulated_peer_settings().os_password) state_.locked = false;
  }
  // Elevation ends the blocked state with the wait box closed, or says why it failed.
  void elevate(std::optional<std::pair<std::string, std::string>> account) {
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
  // The peer comes back from a restart at its sign-in screen, with nothing typed and its pointer
  // where nobody put it.
  void request_restart() {
    std::lock_guard lock(mutex_);
    state_.restart_requested = true;
    if (needs_login_) return;
    state_.typed.clear();
    state_.cursor.reset();
    state_.locked = true;
    state_.notice = "RESTARTED";
  }

  // The frame rate and chroma the session's settings ask for; read again after each change.
  void settings_changed() {
    const auto pace = asked_pace(peer_id_);
    const bool i444 = peer_option(peer_id_, "i444") == "Y";
    std::lock_guard lock(mutex_);
    state_.frame_interval = pace;
    i444_ = i444;
    wake_.notify_all();
  }
  void request_switch_sides() {
    std::lock_guard lock(mutex_);
    state_.switch_sides_requested = true;
  }

  // The first messages of a display again, as a window that took the session over needs them:
  // the display's layout and the cursor.
  void resend_display(int32_t display) {
    std::lock_guard lock(mutex_);
    if (display_state(display) == nullptr) return;
    post_switch_display(display);
    if (sink_ && !closed_) sink_->add(CursorImage{"1", cursor()});
    post_event({{"name", "cursor_id"}, {"id", "1"}});
  }

  PeerState state() {
    std::lock_guard lock(mutex_);
    return state_;
  }

  // The peer switches a display to a resolution it lists (a virtual display to any size) and
  // reports the display anew; anything else it refuses silently.
  void change_resolution(int32_t display, int32_t width, int32_t height) {
    std::lock_guard lock(mutex_);
    DisplayState* state = display_state(display);
    if (state == nullptr || width <= 0 || height <= 0) return;
    SimulatedDisplay& d = layout_[display];
    if (!d.virtual_display) {
      const auto list = resolutions_of(display);
      if (std::find(list.begin(), list.end(), std::pair{width, height}) == list.end()) return;
    }
    if (d.width == width && d.height == height) return;
    d.width = width;
    d.height = height;
    // The frames of the new size go into a recording of their own.
    recordings_.erase(display);
    auto picture = std::make_unique<TestPicture>(width, height, display, whole_picture_changes_);
    // The frame the UI may be reading keeps its picture until it is released.
    if (state->pending) {
      state->next = std::move(picture);
    } else {
      state->picture = std::move(picture);
      state->next.reset();
    }
    post_switch_display(display);
    wake_.notify_all();
  }

  // A screenshot of a display as a PNG held until the UI disposes of it; the answer comes as the
  // event "screenshot" with an empty message, or the reason it failed.
  void take_screenshot(int32_t display) {
    std::lock_guard lock(mutex_);
    DisplayState* state = display_state(display);
    if (state == nullptr) {
      post_event({{"name", "screenshot"}, {"msg", "Display " + std::to_string(display) + " does not exist"}});
      return;
    }
    const SimulatedDisplay& d = layout_[display];
    auto png = encode_png_bgra(state->picture->data(), d.width, d.height);
    if (png.empty()) {
      post_event({{"name", "screenshot"}, {"msg", "The screenshot could not be encoded"}});
      return;
    }
    screenshot_ = std::move(png);
    post_event({{"name", "screenshot"}, {"msg", ""}});
  }
  std::optional<std::vector<uint8_t>> take_pending_screenshot() {
    std::lock_guard lock(mutex_);
    return std::exchange(screenshot_, std::nullopt);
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
  // Where a display starts: the displays lie side by side at the size their system shows them.
  int32_t display_x(int32_t display) const {
    int32_t x = 0;
    for (int32_t i = 0; i < display && i < displays_; ++i) x += scaled_width(layout_[i]);
    return x;
  }
  static int32_t scaled_width(const SimulatedDisplay& d) {
    return static_cast<int32_t>(d.width / std::max(d.scale, 1.0));
  }
  // The resolutions the peer lists for a display.
  std::vector<std::pair<int32_t, int32_t>> resolutions_of(int32_t display) const {
    const auto& listed = test::simulated_peer_settings().resolutions;
    if (!listed.empty()) return listed;
    return {{layout_[display].width, layout_[display].height}};
  }
  nlohmann::json resolutions_json(int32_t display) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [w, h] : resolutions_of(display)) list.push_back({{"width", w}, {"height", h}});
    return list;
  }
  void post_switch_display(int32_t display) {
    nlohmann::json event = display_json(display, true);
    event["name"] = "switch_display";
    event["display"] = std::to_string(display);
    event["resolutions"] = resolutions_json(display).dump();
    post_event(event);
  }

  // A display's layout as peer_info and switch_display carry it.
  nlohmann::json display_json(int32_t display, bool texts) const {
    const SimulatedDisplay& d = layout_[display];
    auto v = [texts](int64_t n) { return texts ? nlohmann::json(std::to_string(n)) : nlohmann::json(n); };
    // A virtual display has no original size.
    const int32_t ow = d.virtual_display ? 0 : originals_[display].first;
    const int32_t oh = d.virtual_display ? 0 : originals_[display].second;
    nlohmann::json j = {{"x", v(display_x(display))}, {"y", v(0)}, {"width", v(d.width)}, {"height", v(d.height)},
                        {"cursor_embedded", v(0)}, {"original_width", v(ow)}, {"original_height", v(oh)}};
    if (d.scale > 1.0) j["scaled_width"] = v(scaled_width(d));
    return j;
  }

  DisplayState* display_state(int32_t display) {
    if (display < 0 || static_cast<size_t>(display) >= states_.size()) return nullptr;
    return &states_[display];
  }

  // What display `display` shows over its test picture; the displays lie side by side.
  PeerOverlay overlay(int32_t display) const {
    PeerOverlay o{.cursor = std::nullopt, .typed = state_.typed, .locked = state_.locked, .notice = state_.notice};
    const SimulatedDisplay& d = layout_[display];
    if (state_.cursor) {
      const double x = state_.cursor->first - static_cast<double>(display_x(display));
      const double y = state_.cursor->second;
      if (x >= 0 && x < d.width && y >= 0 && y < d.height)
        o.cursor = std::pair{static_cast<int32_t>(x), static_cast<int32_t>(y)};
    }
    return o;
  }

  void post_event(const nlohmann::json& event) {
    if (sink_ && !closed_) sink_->add(SessionEvent{event.dump()});
  }

  // The recording of a shown display, started when missing; false when it cannot be.
  bool ensure_recording(int32_t display) {
    DisplayState* state = display_state(display);
    if (state == nullptr) return true;  // not connected yet: the frames start it
    auto& recording = recordings_[display];
    if (recording) return true;
    const SimulatedDisplay& d = layout_[display];
    recording = SessionRecording::start(recording_root_, peer_id_, display, d.width, d.height);
    if (!recording) {
      recordings_.erase(display);
      return false;
    }
    state_.recordings.push_back(recording->folder());
    return true;
  }

  // What the peer did since its last report, for "update_quality_status".
  struct QualityWindow {
    std::chrono::steady_clock::time_point start{};
    std::map<int32_t, int64_t> frames;  // announced, per display
    uint64_t bytes = 0;  // of the frames announced
    std::chrono::nanoseconds latency{};  // from announcement to release, summed
    int64_t released = 0;
  };

  void report_quality(std::chrono::steady_clock::time_point now) {
    const double seconds = std::max(std::chrono::duration<double>(now - window_.start).count(), 1e-3);
    nlohmann::json fps = nlohmann::json::object();
    uint64_t frame_bytes = 0;
    for (int32_t display : shown_) {
      DisplayState* state = display_state(display);
      if (state == nullptr) continue;
      fps[std::to_string(display)] = std::lround(static_cast<double>(window_.frames[display]) / seconds);
      frame_bytes += state->picture->size();
    }
    const auto delay_ms =
        window_.released == 0
            ? int64_t{0}
            : std::chrono::duration_cast<std::chrono::milliseconds>(window_.latency / window_.released).count();
    // The frames go as they are: the bit rate aimed at is that of every frame at the asked pace.
    const double pace_seconds = std::chrono::duration<double>(state_.frame_interval).count();
    const double target_kbit = pace_seconds > 0 ? static_cast<double>(frame_bytes) * 8 / pace_seconds / 1000 : 0;
    const std::string codec = state_.codec.empty() ? "vp9" : state_.codec;
    std::string codec_text;
    for (char c : codec) codec_text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    post_event({{"name", "update_quality_status"},
                {"speed", speed_text(static_cast<double>(window_.bytes) / seconds)},
                {"fps", fps.dump()},
                {"delay", std::to_string(delay_ms)},
                {"target_bitrate", std::to_string(std::llround(target_kbit))},
                {"codec_format", codec_text},
                {"chroma", i444_ ? "4:4:4" : "4:2:0"}});
    window_ = {};
    window_.start = now;
  }

  void connect_events() {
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

  std::string platform() const {
    const std::string& set = test::simulated_peer_settings().platform;
    if (!set.empty()) return set;
    return peer_is_windows(peer_id_) ? "Windows" : "Linux";
  }
  // What the peer adds to its information on its platform: the privacy-mode implementations and
  // the virtual-display driver with the displays plugged in now.
  nlohmann::json platform_additions() const {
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

  void remember_peer() const {
    update_peer(peer_id_, [&](PeerRecord& peer) {
      peer.info["username"] = "user";
      peer.info["hostname"] = "sim-" + peer_id_;
      peer.info["platform"] = platform();
      peer.access_time = std::time(nullptr);
    });
  }

  bool prompt_wanted(const char* name) const {
    return std::find(prompts_.begin(), prompts_.end(), name) != prompts_.end();
  }
  void post_msgbox(const std::string& type, const std::string& title, const std::string& text) {
    post_event({{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""}, {"hasRetry", ""}});
  }
  // Asks `prompt` (posted by `ask`) and waits until an answer clears it. False when the session
  // stopped, or the user refused, meanwhile.
  bool ask_and_wait(std::unique_lock<std::mutex>& lock, const char* prompt, const std::function<void()>& ask) {
    if (!prompt_wanted(prompt)) return true;
    awaiting_ = prompt;
    ask();
    wake_.wait(lock, [&] { return stopping_ || awaiting_.empty(); });
    return !stopping_ && !refused_;
  }

  void run() {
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

std::string remembered_password(const std::string& peer_id) {
  auto peer = load_peer(peer_id);
  return peer ? peer->password : std::string();
}

// Whether IS_TERMINAL_ADMIN is "Y"; it is cleared either way.
bool take_terminal_admin_mark() {
  const char* mark = std::getenv("IS_TERMINAL_ADMIN");
  if (mark == nullptr) return false;
  const bool admin = std::string_view(mark) == "Y";
  ::unsetenv("IS_TERMINAL_ADMIN");
  return admin;
}

// The peer keeps its shells past the session that opened them.
bool keeps_terminals(const std::string& peer_id) { return peer_option(peer_id, "terminal-persistent") == "Y"; }

SessionPoster poster_of(const std::string& session_id) {
  return [session_id](const std::string& text) {
    auto session = find_session(session_id);
    return session && session->inject(text);
  };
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

std::optional<PeerState> peer_state(const std::string& session_id) {
  auto session = find_session(session_id);
  if (!session) return std::nullopt;
  return session->state();
}

std::string current_session_id() {
  std::lock_guard lock(g_sessions_mutex);
  return g_current_session;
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
  close_all_peer_terminals();
  std::lock_guard lock(g_sessions_mutex);
  g_current_session.clear();
}

std::vector<int32_t> peer_terminals(const std::string& peer_id) { return peer_terminal_ids(peer_id); }
std::string peer_terminal_kept_output(const std::string& peer_id, int32_t terminal_id) {
  return corvalis_core::peer_terminal_kept_output(peer_id, terminal_id);
}

}  // namespace test

namespace api {

SyncResult<std::string> session_add_sync(SessionId sessionId, std::string id, bool isFileTransfer, bool isViewCamera,
                                         bool isPortForward, bool isRdp, bool isTerminal, std::string,
                                         bool, std::string password, bool, std::optional<std::string> connToken,
                                         std::string) {
  // A remembered password logs in as a given one does.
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
                                           !password.empty() || token_logs_in);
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

// Recordings go into the recording folder that the settings name.
void session_record_screen(Reply<Unit> reply, SessionId sessionId, bool start) {
  if (auto session = find_session(sessionId)) {
    const auto root = main_video_save_directory(false);
    session->set_recording(start, root ? std::filesystem::path(*root) : std::filesystem::path());
  }
  reply.ok();
}

SyncResult<std::optional<std::string>> session_get_conn_token(SessionId sessionId) {
  auto session = find_session(sessionId);
  return session ? session->conn_token() : std::nullopt;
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
    if (value == "i444") session->settings_changed();
  }
  reply.ok();
}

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

// The peer's option, with the user's default behind it, which answers what a new session starts
// with where nothing is stored; nothing without the session.
void session_get_view_style(Reply<std::optional<std::string>> reply, SessionId sessionId) {
  if (!find_session(sessionId)) return reply.ok(std::nullopt);
  reply.ok(view_setting(sessionId, "view_style"));
}

void session_get_image_quality(Reply<std::optional<std::string>> reply, SessionId sessionId) {
  if (!find_session(sessionId)) return reply.ok(std::nullopt);
  reply.ok(view_setting(sessionId, "image_quality"));
}

void session_set_image_quality(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId)) {
    set_peer_option(session->peer_id(), "image_quality", value);
    session->settings_changed();
  }
  reply.ok();
}

void session_set_view_style(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId)) set_peer_option(session->peer_id(), "view_style", value);
  reply.ok();
}

void session_get_scroll_style(Reply<std::optional<std::string>> reply, SessionId sessionId) {
  if (!find_session(sessionId)) return reply.ok(std::nullopt);
  reply.ok(view_setting(sessionId, "scroll_style"));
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

// The user turns it on in the settings, which keep it among the local options.
SyncResult<bool> main_get_use_texture_render() { return cfg::get_local_option("use-texture-render") == "Y"; }

// --- Input and the session's actions, as the peer's machine takes them.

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

void session_change_resolution(Reply<Unit> reply, SessionId sessionId, int32_t display, int32_t width,
                               int32_t height) {
  if (auto session = find_session(sessionId)) session->change_resolution(display, width, height);
  reply.ok();
}

void session_toggle_virtual_display(Reply<Unit> reply, SessionId sessionId, int32_t index, bool on) {
  if (auto session = find_session(sessionId)) session->virtual_display(index, on);
  reply.ok();
}

void session_alternative_codecs(Reply<std::string> reply, SessionId sessionId) {
  if (!find_session(sessionId)) return reply.ok(std::string("{}"));
  reply.ok(test::simulated_peer_settings().alternative_codecs);
}

void session_change_prefer_codec(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->change_codec(peer_option(session->peer_id(), "codec-preference"));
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

// The wheel's direction and the display settings are the peer's options, with the user's
// per-session defaults behind them; none while neither is set.
static std::optional<std::string> optional_view_setting(const SessionId& sessionId, const char* key) {
  std::string value = view_setting(sessionId, key);
  if (value.empty()) return std::nullopt;
  return value;
}

SyncResult<std::optional<std::string>> session_get_reverse_mouse_wheel_sync(SessionId sessionId) {
  return optional_view_setting(sessionId, "reverse_mouse_wheel");
}

void session_set_reverse_mouse_wheel(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId)) set_peer_option(session->peer_id(), "reverse_mouse_wheel", value);
  reply.ok();
}

SyncResult<std::optional<std::string>> session_get_displays_as_individual_windows(SessionId sessionId) {
  return optional_view_setting(sessionId, "displays_as_individual_windows");
}

void session_set_displays_as_individual_windows(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId))
    set_peer_option(session->peer_id(), "displays_as_individual_windows", value);
  reply.ok();
}

SyncResult<std::optional<std::string>> session_get_use_all_my_displays_for_the_remote_session(SessionId sessionId) {
  return optional_view_setting(sessionId, "use_all_my_displays_for_the_remote_session");
}

void session_set_use_all_my_displays_for_the_remote_session(Reply<Unit> reply, SessionId sessionId,
                                                            std::string value) {
  if (auto session = find_session(sessionId))
    set_peer_option(session->peer_id(), "use_all_my_displays_for_the_remote_session", value);
  reply.ok();
}

void session_take_screenshot(Reply<Unit> reply, SessionId sessionId, uint64_t display) {
  if (auto session = find_session(sessionId)) session->take_screenshot(static_cast<int32_t>(display));
  reply.ok();
}

// "0:<path>" saves the held screenshot there, "2" discards it. This core cannot reach the
// clipboard, so "1" answers why rather than pretending the copy was made.
void session_handle_screenshot(Reply<std::string> reply, SessionId sessionId, std::string action) {
  auto session = find_session(sessionId);
  if (!session) return reply.ok("No session " + sessionId);
  auto png = session->take_pending_screenshot();
  if (action == "2") return reply.ok(std::string());
  if (!png) return reply.ok(std::string("No screenshot is waiting"));
  if (action == "1") return reply.ok(std::string("Copying a screenshot to the clipboard is not supported"));
  if (!action.starts_with("0:")) return reply.ok("Unknown screenshot action " + action);
  const std::string path = action.substr(2);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return reply.ok("Cannot write " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(png->data(), 1, png->size(), file) == png->size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return reply.ok("Cannot write " + path);
  reply.ok(std::string());
}

void session_printer_response(Reply<Unit> reply, SessionId sessionId, int32_t id, std::string path,
                              std::string printerName) {
  if (auto session = find_session(sessionId)) session->printer_answer(id, path, printerName);
  reply.ok();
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

// The peer can take screenshots of each of its displays; the login method is the one the
// connection was made with, none here.
SyncResult<std::optional<std::string>> session_get_common_sync(SessionId sessionId, std::string key, std::string) {
  if (!find_session(sessionId)) return std::optional<std::string>();
  if (key == "is_screenshot_supported") return std::optional<std::string>("true");
  return std::optional<std::string>();
}

void session_set_common(Reply<Unit> reply, SessionId sessionId, std::string key, std::string value) {
  if (auto session = find_session(sessionId)) session->set_common(key, value);
  reply.ok();
}

void session_input_os_password(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId)) session->os_password(value);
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

void session_restart_remote_device(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->request_restart();
  reply.ok();
}

void session_switch_sides(Reply<Unit> reply, SessionId sessionId) {
  if (auto session = find_session(sessionId)) session->request_switch_sides();
  reply.ok();
}

void session_request_new_display_init_msgs(Reply<Unit> reply, SessionId sessionId, uint64_t display) {
  if (auto session = find_session(sessionId)) session->resend_display(static_cast<int32_t>(display));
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

extern "C" const uint8_t* session_get_rgba(const char* session_id, int32_t display) {
  if (session_id == nullptr) return nullptr;
  auto session = corvalis_core::find_session(session_id);
  return session ? session->frame(display) : nullptr;
}
