#pragma once
// WEBRTC_SESSIONS: the process's WebRTC sessions by "offer:<fingerprint>" or
// "answer:<fingerprint>", so that the same remote offer reached twice gives
// the same session instead of a second peer connection.
#include <map>
#include <string>

#include "zev_common/webrtc/async_primitives.h"
#include "zev_common/webrtc/webrtc_stream.h"

namespace zev_common {

struct WebRtcSessionEntry {
  WebRtcStream stream;
  bool relay_only = false;
};

struct WebRtcSessions {
  // Never held across a call into the WebRTC stack.
  AsyncMutex lock;
  std::map<std::string, WebRtcSessionEntry> entries;
};

WebRtcSessions& WEBRTC_SESSIONS();

// Whether a cached entry may be handed out again to a caller wanting `relay_only`.
bool webrtc_session_usable(const WebRtcSessionEntry& entry, bool relay_only);

}  // namespace zev_common
