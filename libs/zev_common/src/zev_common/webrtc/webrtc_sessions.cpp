/*
 * Keeps one session table for the whole process and judges a cached entry by its relay mode and by
 * whether it is abandoned, disconnected or closed.
 */
#include "zev_common/webrtc/webrtc_sessions.h"

namespace zev_common {

WebRtcSessions& WEBRTC_SESSIONS() {
  static auto* sessions = new WebRtcSessions();
  return *sessions;
}

bool webrtc_session_usable(const WebRtcSessionEntry& entry, bool relay_only) {
  return entry.relay_only == relay_only && !entry.stream.claim->abandoned.load() &&
         !entry.stream.disconnected->load() &&
         entry.stream.state.current().kind != WebRtcConnState::Kind::Closed;
}

}  // namespace zev_common
