// A session's options and view settings, kept as its peer's options.
#include "simulated_peer_internal.h"

#include "peer_store.h"
#include "wire_api.h"

namespace corvalis_core {

namespace api {

// An unknown session, an option never set and one stored as an empty string give the same answer
// here, none. Callers that need to tell a missing session apart must ask another way.
void session_get_option(Reply<std::optional<std::string>> reply, SessionId sessionId, std::string arg) {
  // The shared pointer keeps the session alive for this call even if it is dropped from the
  // session map meanwhile.
  auto session = find_session(sessionId);
  std::string value = session ? peer_option(session->peer_id(), arg) : std::string();
  if (value.empty()) return reply.ok(std::nullopt);
  reply.ok(value);
}

// Reads the same options as session_get_option, but answers an empty string where that one answers
// none.
void session_get_peer_option(Reply<std::string> reply, SessionId sessionId, std::string name) {
  auto session = find_session(sessionId);
  reply.ok(session ? peer_option(session->peer_id(), name) : std::string());
}

// Stores the value without calling settings_changed itself, unlike the image quality setter. An
// unknown session stores nothing and still gets a normal reply.
void session_peer_option(Reply<Unit> reply, SessionId sessionId, std::string name, std::string value) {
  if (auto session = find_session(sessionId)) set_peer_option(session->peer_id(), name, value);
  reply.ok();
}

// UI options go through their own pair of store functions, so a key here is not looked up among
// the options that session_get_option reads.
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

// Session toggles are the peer's options, on when "Y".
void session_get_toggle_option(Reply<std::optional<bool>> reply, SessionId sessionId, std::string arg) {
  auto session = find_session(sessionId);
  if (!session) return reply.ok(std::nullopt);
  reply.ok(peer_option(session->peer_id(), arg) == "Y");
}

// Unlike the asynchronous getter, this one has no third answer: an unknown session reads as off.
SyncResult<bool> session_get_toggle_option_sync(SessionId sessionId, std::string arg) {
  auto session = find_session(sessionId);
  return session && peer_option(session->peer_id(), arg) == "Y";
}

void session_toggle_option(Reply<Unit> reply, SessionId sessionId, std::string value) {
  if (auto session = find_session(sessionId)) {
    // Anything but "Y" counts as off, so a stored "N" flips to "Y", the next toggle stores an
    // empty string, and the one after that "Y" again.
    const bool on = peer_option(session->peer_id(), value) == "Y";
    set_peer_option(session->peer_id(), value, on ? "" : "Y");
    // The session keeps its own copy of the chroma choice for its quality reports. It reads the
    // option back from the store, so this call must follow the write.
    if (value == "i444") session->settings_changed();
  }
  reply.ok();
}

// The view settings of a session are its peer's options, with the user's per-session defaults
// behind them.
static std::string view_setting(const SessionId& sessionId, const char* key) {
  auto session = find_session(sessionId);
  if (!session) return {};
  std::string value = peer_option(session->peer_id(), key);
  // An empty stored value counts as unset, so storing an empty string brings the user's default
  // back.
  return value.empty() ? user_default_option(key) : value;
}

// The peer's option, with the user's default behind it, which answers what a new session starts
// with where nothing is stored; nothing without the session.
void session_get_view_style(Reply<std::optional<std::string>> reply, SessionId sessionId) {
  // view_setting returns an empty string for an unknown session, so only this check turns that
  // case into none. For a known session the value is passed on even when empty.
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
    // The frame pace depends on this option and is read back from the store, so the write comes
    // first. With "custom" and a custom-fps of 30 the interval becomes 1000000 / 30 = 33333
    // microseconds; any other quality returns to the peer's own interval.
    session->settings_changed();
  }
  reply.ok();
}

// Neither pace nor chroma depends on the view style, so the running session needs no notice.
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
    // stoi reads leading digits and ignores the rest: "150px" gives 150. Text such as "abc" or a
    // number too large for an int throws, and the answer is then 100. Negative numbers pass
    // through.
    if (!value.empty()) thickness = std::stoi(value);
  } catch (const std::exception&) {
    thickness = 100;
  }
  reply.ok(thickness);
}

// The number is kept as decimal text, the form the getter parses, with no range check.
void session_set_edge_scroll_edge_thickness(Reply<Unit> reply, SessionId sessionId, int32_t value) {
  if (auto session = find_session(sessionId))
    set_peer_option(session->peer_id(), "edge-scroll-edge-thickness", std::to_string(value));
  reply.ok();
}

// The wheel's direction and the display settings are the peer's options, with the user's
// per-session defaults behind them; none while neither is set.
static std::optional<std::string> optional_view_setting(const SessionId& sessionId, const char* key) {
  std::string value = view_setting(sessionId, key);
  // An unknown session ends up here too, so the getters built on this helper need no session check
  // of their own.
  if (value.empty()) return std::nullopt;
  return value;
}

SyncResult<std::optional<std::string>> session_get_reverse_mouse_wheel_sync(SessionId sessionId) {
  return optional_view_setting(sessionId, "reverse_mouse_wheel");
}

// An empty value makes the getter fall back to the user's default.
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

// The peer can take screenshots of each of its displays; the login method is the one the
// connection was made with, none here.
SyncResult<std::optional<std::string>> session_get_common_sync(SessionId sessionId, std::string key, std::string) {
  if (!find_session(sessionId)) return std::optional<std::string>();
  // The answer is the text "true", not a boolean, because all keys share one optional string
  // result. Other keys answer none, just as an unknown session does.
  if (key == "is_screenshot_supported") return std::optional<std::string>("true");
  return std::optional<std::string>();
}

}  // namespace api

}  // namespace corvalis_core
