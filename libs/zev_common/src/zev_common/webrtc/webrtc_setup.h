#pragma once
// WebRTC connection set-up: an endpoint text becomes a peer connection with
// one data channel. The empty text (or "webrtc://" alone) makes an offer; the
// peer's offer text makes an answer. The same remote offer reached twice
// gives the cached session instead of a second peer connection.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "zev_common/webrtc/webrtc_stream.h"

namespace zev_common {

// Endpoint texts longer than this may not reach a peer over UDP.
inline constexpr size_t kWebRtcEndpointUdpBudget = 1024;

// Runs on the WebRTC runtime (webrtc_stream_connect spawns it). Every stream
// it hands out, fresh or cached, adds 1 to its claim record's `pending`.
asio::awaitable<Result<WebRtcStream>> webrtc_stream_setup(std::string endpoint, uint64_t send_timeout_ms,
                                                          bool relay_only);

}  // namespace zev_common
