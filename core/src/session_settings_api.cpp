// Settings of one open session that the toolbar's dialogs change (trackpad speed, custom image
// quality and frame rate), kept as the peer's options so that the next session with the peer
// starts from them; and the audit record of a connection (its GUID and the user's last note).
#include <charconv>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "main_api.h"
#include "peer_store.h"
#include "simulated_peer.h"
#include "wire_api.h"
#include "zev_common/config/options.h"

namespace corvalis_core {
namespace {

constexpr std::string_view kTrackpadSpeed = "trackpad-speed";
constexpr std::string_view kCustomQuality = "custom_image_quality";
constexpr std::string_view kCustomFps = "custom-fps";

// A whole number, or a decimal one as the default options store it ("50.0" reads as 50).
std::optional<int32_t> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < -2147483648.0 || value > 2147483647.0) return std::nullopt;
  return static_cast<int32_t>(value);
}

// The peer's own value, else the user's default for new sessions.
std::optional<int32_t> peer_or_default(const std::string& peer_id, std::string_view key) {
  if (auto own = read_number(peer_option(peer_id, key))) return own;
  return read_number(user_default_option(key));
}

// Stores `value` for the session's peer when it lies in [low, high]; the peer keeps what it had
// otherwise.
void store_in_range(const SessionId& session_id, std::string_view key, int32_t value, int32_t low, int32_t high) {
  auto facts = session_facts(session_id);
  if (!facts || value < low || value > high) return;
  set_peer_option(facts->peer_id, std::string(key), std::to_string(value));
}

// The note last sent for a connection: it lives as long as the session ID it was given under.
struct AuditRecord {
  std::string last_note;
};
std::mutex g_audit_mutex;
std::map<SessionId, AuditRecord, std::less<>> g_audit;

}  // namespace

namespace api {

void session_get_trackpad_speed(Reply<std::optional<int32_t>> reply, SessionId sessionId) {
  auto facts = session_facts(sessionId);
  reply.ok(facts ? peer_or_default(facts->peer_id, kTrackpadSpeed) : std::nullopt);
}

void session_set_trackpad_speed(Reply<Unit> reply, SessionId sessionId, int32_t value) {
  store_in_range(sessionId, kTrackpadSpeed, value, 10, 1000);
  reply.ok();
}

void session_get_custom_image_quality(Reply<std::optional<std::vector<int32_t>>> reply, SessionId sessionId) {
  auto facts = session_facts(sessionId);
  if (!facts) return reply.ok(std::nullopt);
  auto quality = peer_or_default(facts->peer_id, kCustomQuality);
  if (!quality) return reply.ok(std::vector<int32_t>{});
  reply.ok(std::vector<int32_t>{*quality});
}

void session_set_custom_image_quality(Reply<Unit> reply, SessionId sessionId, int32_t value) {
  store_in_range(sessionId, kCustomQuality, value, 10, 2000);
  reply.ok();
}

void session_set_custom_fps(Reply<Unit> reply, SessionId sessionId, int32_t fps) {
  store_in_range(sessionId, kCustomFps, fps, 5, 120);
  session_pace_changed(sessionId);
  reply.ok();
}

// A display shown in a window of its own shares its connection with the tab that opened it:
// closing one of them leaves the connection up.
SyncResult<bool> will_session_close_close_session(SessionId sessionId) {
  auto facts = session_facts(sessionId);
  if (!facts) return true;
  auto count = peer_get_sessions_count(facts->peer_id, static_cast<int32_t>(facts->kind));
  return !count || *count <= 1;
}

SyncResult<std::string> session_get_last_audit_note(SessionId sessionId) {
  std::lock_guard lock(g_audit_mutex);
  auto it = g_audit.find(sessionId);
  return it == g_audit.end() ? std::string() : it->second.last_note;
}

void session_send_note(Reply<Unit> reply, SessionId sessionId, std::string note) {
  if (session_facts(sessionId)) {
    std::lock_guard lock(g_audit_mutex);
    g_audit[sessionId].last_note = std::move(note);
  }
  reply.ok();
}

}  // namespace api
}  // namespace corvalis_core
