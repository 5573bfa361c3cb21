#pragma once
// The handlers a new peer connection is registered with. They are the only
// writers of a stream's connection state: they open it when a data channel
// opens and close it when the peer connection fails or closes; they pick the
// one remote channel a stream uses, feed local candidates to the candidate
// queue and drop a finished session from the session cache.
#include <atomic>
#include <functional>
#include <memory>

#include "zev_common/webrtc/candidate_queue.h"
#include "zev_common/webrtc/conn_state.h"
#include "zev_common/webrtc/webrtc_stack.h"
#include "zev_common/webrtc/webrtc_stream.h"

namespace zev_common {

using OpenHandler = std::function<asio::awaitable<void>()>;

PeerConnection::StateHandler handle_peer_state_change(std::shared_ptr<ChannelSlot> channel_slot,
                                                      ConnStateWriter state, std::weak_ptr<PeerConnection> peer,
                                                      std::shared_ptr<std::atomic<bool>> disconnected);

// Accepts the first ordered, fully reliable remote channel into
// `channel_slot` (`accepted` is shared by every call for one peer
// connection) and closes every other one when it opens.
PeerConnection::ChannelHandler handle_remote_channel(ConnStateWriter state, std::shared_ptr<ChannelSlot> channel_slot,
                                                     std::shared_ptr<std::atomic<bool>> accepted);

OpenHandler handle_local_channel_open(ConnStateWriter state);
OpenHandler handle_remote_channel_open(ConnStateWriter state);
OpenHandler close_rejected_channel(std::shared_ptr<DataChannel> channel);

// Puts every local candidate on the queue as compact candidate-init JSON
// until the end of gathering, when it gives up its sending end.
PeerConnection::CandidateHandler handle_local_candidate(CandidateSender sender);
PeerConnection::CandidateHandler ignore_candidate();

// {"candidate":"candidate:<attribute>","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null};
// fails when the text cannot be written as JSON.
Result<std::string> candidate_init_json(std::string_view attribute);

}  // namespace zev_common
