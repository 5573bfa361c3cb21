// A simulated peer's displays: the frames of its test picture and the one-frame handshake, the
// displays' layout and resolutions, its cursor, the quality it reports, recordings and screenshots.
#include "simulated_peer_internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "main_api.h"
#include "peer_store.h"
#include "wire_api.h"
#include "zev_common/config/local_config.h"

namespace corvalis_core {

namespace cfg = zev_common::config;

namespace {

std::mutex g_latency_mutex;
bool g_latency_recording = false;
std::vector<std::chrono::nanoseconds> g_latencies;

void record_frame_latency(std::chrono::nanoseconds latency) {
  std::lock_guard lock(g_latency_mutex);
  if (g_latency_recording) g_latencies.push_back(latency);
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

}  // namespace

uint64_t Session::frame_size(int32_t display) {
  std::lock_guard lock(mutex_);
  if (auto it = scripted_frames_.find(display); it != scripted_frames_.end()) return it->second.size();
  DisplayState* state = display_state(display);
  return state && state->pending ? state->picture->size() : 0;
}

const uint8_t* Session::frame(int32_t display) {
  std::lock_guard lock(mutex_);
  if (auto it = scripted_frames_.find(display); it != scripted_frames_.end()) return it->second.data();
  DisplayState* state = display_state(display);
  return state && state->pending ? state->picture->data() : nullptr;
}

void Session::release(int32_t display) {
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

void Session::show(std::vector<int32_t> displays) {
  std::lock_guard lock(mutex_);
  shown_ = std::move(displays);
  wake_.notify_all();
}

// Empty pixels leave no pending frame: the UI reads its size as 0.
bool Session::inject_frame(int32_t display, std::vector<uint8_t> pixels) {
  std::lock_guard lock(mutex_);
  if (!sink_ || closed_) return false;
  if (pixels.empty()) {
    scripted_frames_.erase(display);
  } else {
    scripted_frames_[display] = std::move(pixels);
  }
  return sink_->add(RgbaReady{display});
}

bool Session::frame_pending(int32_t display) {
  std::lock_guard lock(mutex_);
  return scripted_frames_.contains(display);
}

// Each shown display is recorded into a folder of its own under `root` (see
// session_recording.h); the core confirms a change with "record_status", and a recording whose
// folder cannot be made does not start.
void Session::set_recording(bool start, const std::filesystem::path& root) {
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
void Session::remember_cursor(const std::string& id, const CursorShape& shape) {
  std::lock_guard lock(mutex_);
  cursors_[id] = shape;
}

std::optional<CursorShape> Session::kept_cursor(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = cursors_.find(id);
  if (it == cursors_.end()) return std::nullopt;
  return it->second;
}

// Index -1 with `on` false plugs out every virtual display.
// With the Amyuni driver index 0 plugs in (or out) one display more, up to four. The peer tells
// the UI its new list as a platform-additions update.
void Session::virtual_display(int32_t index, bool on) {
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
void Session::change_codec(const std::string& preference) {
  std::lock_guard lock(mutex_);
  nlohmann::json codecs = nlohmann::json::parse(test::simulated_peer_settings().alternative_codecs, nullptr, false);
  const bool offered = preference == "vp9" ||
                       (codecs.is_object() && codecs.value(preference, nlohmann::json(false)) == true);
  state_.codec = offered ? preference : "vp9";
}

// The frame rate and chroma the session's settings ask for; read again after each change.
void Session::settings_changed() {
  const auto pace = asked_pace(peer_id_);
  const bool i444 = peer_option(peer_id_, "i444") == "Y";
  std::lock_guard lock(mutex_);
  state_.frame_interval = pace;
  i444_ = i444;
  wake_.notify_all();
}

// The first messages of a display again, as a window that took the session over needs them:
// the display's layout and the cursor.
void Session::resend_display(int32_t display) {
  std::lock_guard lock(mutex_);
  if (display_state(display) == nullptr) return;
  post_switch_display(display);
  if (sink_ && !closed_) sink_->add(CursorImage{"1", cursor()});
  post_event({{"name", "cursor_id"}, {"id", "1"}});
}

// The peer switches a display to a resolution it lists (a virtual display to any size) and
// reports the display anew; anything else it refuses silently.
void Session::change_resolution(int32_t display, int32_t width, int32_t height) {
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
void Session::take_screenshot(int32_t display) {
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

std::optional<std::vector<uint8_t>> Session::take_pending_screenshot() {
  std::lock_guard lock(mutex_);
  return std::exchange(screenshot_, std::nullopt);
}

CursorShape Session::cursor() const {
  CursorShape shape{.hotx = 0, .hoty = 0, .width = 16, .height = 16, .colors = {}};
  shape.colors.assign(16 * 16 * 4, 0);
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j <= i; ++j) std::fill_n(shape.colors.begin() + (i * 16 + j) * 4, 4, uint8_t{255});
  }
  return shape;
}

// Where a display starts: the displays lie side by side at the size their system shows them.
int32_t Session::display_x(int32_t display) const {
  int32_t x = 0;
  for (int32_t i = 0; i < display && i < displays_; ++i) x += scaled_width(layout_[i]);
  return x;
}

int32_t Session::scaled_width(const SimulatedDisplay& d) {
  return static_cast<int32_t>(d.width / std::max(d.scale, 1.0));
}

// The resolutions the peer lists for a display.
std::vector<std::pair<int32_t, int32_t>> Session::resolutions_of(int32_t display) const {
  const auto& listed = test::simulated_peer_settings().resolutions;
  if (!listed.empty()) return listed;
  return {{layout_[display].width, layout_[display].height}};
}

nlohmann::json Session::resolutions_json(int32_t display) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [w, h] : resolutions_of(display)) list.push_back({{"width", w}, {"height", h}});
  return list;
}

void Session::post_switch_display(int32_t display) {
  nlohmann::json event = display_json(display, true);
  event["name"] = "switch_display";
  event["display"] = std::to_string(display);
  event["resolutions"] = resolutions_json(display).dump();
  post_event(event);
}

// A display's layout as peer_info and switch_display carry it.
nlohmann::json Session::display_json(int32_t display, bool texts) const {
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

DisplayState* Session::display_state(int32_t display) {
  if (display < 0 || static_cast<size_t>(display) >= states_.size()) return nullptr;
  return &states_[display];
}

// What display `display` shows over its test picture; the displays lie side by side.
PeerOverlay Session::overlay(int32_t display) const {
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

// The recording of a shown display, started when missing; false when it cannot be.
bool Session::ensure_recording(int32_t display) {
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

void Session::report_quality(std::chrono::steady_clock::time_point now) {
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

namespace test {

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

}  // namespace test

namespace api {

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

SyncResult<bool> session_get_is_recording(SessionId sessionId) {
  auto session = find_session(sessionId);
  return session && session->recording();
}

void session_get_cursor_shape(Reply<std::optional<CursorShape>> reply, SessionId sessionId, std::string id) {
  auto session = find_session(sessionId);
  if (!session) return reply.ok(std::nullopt);
  reply.ok(session->kept_cursor(id));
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

void session_request_new_display_init_msgs(Reply<Unit> reply, SessionId sessionId, uint64_t display) {
  if (auto session = find_session(sessionId)) session->resend_display(static_cast<int32_t>(display));
  reply.ok();
}

}  // namespace api

}  // namespace corvalis_core

extern "C" const uint8_t* session_get_rgba(const char* session_id, int32_t display) {
  if (session_id == nullptr) return nullptr;
  auto session = corvalis_core::find_session(session_id);
  return session ? session->frame(display) : nullptr;
}
