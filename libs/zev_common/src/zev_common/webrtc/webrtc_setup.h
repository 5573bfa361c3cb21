#pragma once
// WebRTC connection set-up: an endpoint text becomes a peer connection with
// one data channel. The empty text (or "webrtc://" alone) makes an offer; the
// peer's offer text makes an answer. The same remote offer reached twice
// gives the cached session instead of a second peer connection.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zev_common/webrtc/webrtc_stream.h"

namespace zev_common {

// Endpoint texts longer than this may not reach a peer over UDP.
inline constexpr size_t kWebRtcEndpointUdpBudget = 1024;

// What the set-up task hands back. Dropped while still holding its stream
// (the caller stopped waiting), it closes the peer unless another holder
// settles for it first.
struct WebRtcHandoff {
  std::optional<WebRtcStream> parts;
  std::shared_ptr<ClaimRecord> claim;
  ~WebRtcHandoff();
};

// Runs the set-up on the WebRTC runtime and takes the stream back. Errors:
// "WebRTC I/O runtime unavailable", "WebRTC setup task failed: ...", the
// set-up's own, "WebRTC setup handoff was empty". A caller that stops
// waiting leaves the set-up running; its peer is then closed unless the
// session cache handed it to another caller meanwhile.
asio::awaitable<Result<WebRtcStream>> webrtc_stream_connect(std::string endpoint, uint64_t timeout_ms,
                                                            bool relay_only);

// The offering side takes the peer's answer: its endpoint text, read as the
// set-up reads an offer, set as the remote description of the stream's peer
// connection. Errors: those of decode_webrtc_endpoint and of the description
// reader, "WebRTC endpoint does not carry an answer" (InvalidInput), the
// stack's own.
asio::awaitable<Status> webrtc_stream_take_answer(WebRtcStream& stream, std::string endpoint);

// Hands one candidate of the peer, in the candidate-init JSON form a
// candidate queue carries, to the stream's peer connection; a "candidate" of
// "" or "candidate:" alone marks the end of them. Errors: "WebRTC candidate
// is not a candidate-init object" (InvalidInput), the stack's own.
asio::awaitable<Status> webrtc_stream_add_candidate(WebRtcStream& stream, std::string candidate_init);

// Runs on the WebRTC runtime (webrtc_stream_connect spawns it). Every stream
// it hands out, fresh or cached, adds 1 to its claim record's `pending`.
asio::awaitable<Result<WebRtcStream>> webrtc_stream_setup(std::string endpoint, uint64_t send_timeout_ms,
                                                          bool relay_only);

}  // namespace zev_common
