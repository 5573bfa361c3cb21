/*
 * Builds the callbacks that drive one WebRTC stream from its peer connection's events. Each
 * factory returns a lambda that captures shared state and, where there is work to await, hands
 * copies of it to a coroutine. An accepted remote channel goes into the channel slot and its
 * opening writes Open; local candidates become JSON on the candidate queue. Failed or Closed ends
 * it all: the state is written first, then the channel is closed, the candidate handler replaced
 * and the session entries erased.
 */
#include "zev_common/webrtc/webrtc_handlers.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <vector>

#include "zev_common/logger.h"
#include "zev_common/webrtc/webrtc_sessions.h"

namespace zev_common {
namespace {

// A finished operation for handlers that do their work at once but must still return an awaitable.
asio::awaitable<void> nothing() { co_return; }

asio::awaitable<void> close_rejected(std::shared_ptr<DataChannel> channel) {
  if (!channel) co_return;
  if (auto closed = co_await channel->close(); !closed)
    ZEV_DEBUG(kLogWebrtc, "failed to close rejected data channel: {}", closed.error().message);
}

// Lets the sending end be given up while the handler stays registered. Every copy of the handler
// shares this one object, so a reset through one copy holds for all of them.
struct HeldSender {
  std::mutex lock;
  std::optional<CandidateSender> sender;
};

asio::awaitable<void> local_candidate_gathered(std::shared_ptr<HeldSender> held,
                                               std::shared_ptr<LocalIceCandidate> candidate) {
  std::optional<CandidateSender> own;
  {
    std::lock_guard guard(held->lock);
    // A null candidate marks the end of gathering. Operations that already copied the sender keep
    // the queue from ending until they finish.
    if (!candidate) {
      held->sender.reset();
      co_return;
    }
    // Copied under the lock so that the conversion and the send run without holding it.
    own = held->sender;
  }
  // A candidate that arrives after the end of gathering is dropped.
  if (!own) co_return;
  auto attribute = candidate->attribute();
  if (!attribute) {
    ZEV_WARN(kLogWebrtc, "failed to convert local ICE candidate to JSON: {}", attribute.error().message);
    co_return;
  }
  auto text = candidate_init_json(*attribute);
  if (!text) {
    ZEV_WARN(kLogWebrtc, "failed to serialize local ICE candidate: {}", text.error().message);
    co_return;
  }
  own->send(std::move(*text));
}

}  // namespace

std::string_view peer_connection_state_name(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::New: return "new";
    case PeerConnectionState::Connecting: return "connecting";
    case PeerConnectionState::Connected: return "connected";
    case PeerConnectionState::Disconnected: return "disconnected";
    case PeerConnectionState::Failed: return "failed";
    case PeerConnectionState::Closed: return "closed";
    case PeerConnectionState::Unspecified: break;
  }
  return "Unspecified";
}

namespace {
asio::awaitable<void> peer_state_changed_impl(std::shared_ptr<ChannelSlot> channel_slot, ConnStateWriter state,
                                              std::weak_ptr<PeerConnection> peer,
                                              std::shared_ptr<std::atomic<bool>> disconnected,
                                              PeerConnectionState change) {
    const std::string name(peer_connection_state_name(change));
    ZEV_DEBUG(kLogWebrtc, "WebRTC session peer connection state: {}", name);
    // Disconnected only raises the flag, because the connection may recover; Connected clears it
    // again. Other states leave it alone, and the session is kept in all of these cases.
    if (change == PeerConnectionState::Disconnected) disconnected->store(true);
    if (change == PeerConnectionState::Connected) disconnected->store(false);
    if (change != PeerConnectionState::Failed && change != PeerConnectionState::Closed) co_return;
    // Written before the first co_await, so that a reader in wait_open gets its error without
    // waiting for the channel to close.
    state.write(WebRtcConnState::closed(name));
    ZEV_DEBUG(kLogWebrtc, "WebRTC session closing due to {}", name);
    auto channel = channel_slot->get();
    // The result is ignored on purpose: a failed close must not stop the cleanup that follows.
    if (channel) (void)co_await channel->close();
    ZEV_DEBUG(kLogWebrtc, "WebRTC session stream closed");
    // The handler holds the peer weakly, as a strong reference would let the peer and its own
    // handler keep each other alive. The lock keeps the peer in existence for the comparisons
    // below.
    auto connection = peer.lock();
    if (!connection) co_return;
    // Replaces the handler that owns the candidate sender; if gathering never reported its end,
    // that handler would still hold a sending end of the queue.
    connection->on_local_candidate(ignore_candidate());
    auto& sessions = WEBRTC_SESSIONS();
    auto guard = co_await sessions.lock.lock();
    if (!guard) co_return;
    std::vector<std::string> removed;
    for (auto it = sessions.entries.begin(); it != sessions.entries.end();) {
      // Compares by connection, not by key, and scans the whole map, so every entry of this
      // connection goes. erase returns the next position, which is why only the other branch
      // advances.
      if (it->second.stream.peer_connection == connection) {
        removed.push_back(it->first);
        it = sessions.entries.erase(it);
      } else {
        ++it;
      }
    }
    // The keys were collected so that the logging happens after the lock is released.
    guard.unlock();
    for (const auto& key : removed) ZEV_DEBUG(kLogWebrtc, "WebRTC session removed key: {}", key);
}

asio::awaitable<void> remote_channel_announced_impl(ConnStateWriter state, std::shared_ptr<ChannelSlot> channel_slot,
                                                    std::shared_ptr<std::atomic<bool>> accepted,
                                                    std::shared_ptr<DataChannel> channel) {
    const std::string label = channel->label();
    bool refuse = false;
    // Tested before the accepted flag, so a channel with the wrong settings does not use up the
    // single place. The exchange below is atomic: of two channels announced at once, just one sees
    // false and is taken.
    if (!channel->ordered() || channel->max_retransmits() || channel->max_packet_life_time()) {
      ZEV_WARN(kLogWebrtc, "Rejecting WebRTC data channel {}: not ordered and fully reliable", label);
      refuse = true;
    } else if (accepted->exchange(true)) {
      ZEV_WARN(kLogWebrtc, "Ignoring extra WebRTC data channel {}", label);
      refuse = true;
    }
    if (refuse) {
      // A refused channel is closed only once it opens, and it touches neither the slot nor the
      // connection state.
      channel->on_open(close_rejected_channel(channel));
      co_return;
    }
    ZEV_DEBUG(kLogWebrtc, "Remote data channel {} ready", label);
    // The slot is filled before the open handler is registered, so a reader woken by Open already
    // finds the channel there.
    channel_slot->set(channel);
    channel->on_open(handle_remote_channel_open(state));
}
}  // namespace

PeerConnection::StateHandler handle_peer_state_change(std::shared_ptr<ChannelSlot> channel_slot,
                                                      ConnStateWriter state, std::weak_ptr<PeerConnection> peer,
                                                      std::shared_ptr<std::atomic<bool>> disconnected) {
  // The stack may drop or replace a handler while an operation it returned
  // still runs, so each operation gets its own copies of what it needs.
  return [channel_slot, state, peer, disconnected](PeerConnectionState change) {
    return peer_state_changed_impl(channel_slot, state, peer, disconnected, change);
  };
}

PeerConnection::ChannelHandler handle_remote_channel(ConnStateWriter state, std::shared_ptr<ChannelSlot> channel_slot,
                                                     std::shared_ptr<std::atomic<bool>> accepted) {
  return [state, channel_slot, accepted](std::shared_ptr<DataChannel> channel) {
    return remote_channel_announced_impl(state, channel_slot, accepted, std::move(channel));
  };
}

OpenHandler handle_remote_channel_open(ConnStateWriter state) {
  return [state]() {
    state.write(WebRtcConnState::open());
    return nothing();
  };
}

OpenHandler handle_local_channel_open(ConnStateWriter state) {
  return [state]() {
    ZEV_DEBUG(kLogWebrtc, "Local data channel bootstrap open.");
    state.write(WebRtcConnState::open());
    return nothing();
  };
}

OpenHandler close_rejected_channel(std::shared_ptr<DataChannel> channel) {
  // Weak: the channel keeps its own open handler, which must not keep it alive.
  std::weak_ptr<DataChannel> weak = channel;
  // If the channel is gone by then, lock gives null and close_rejected returns at once.
  return [weak]() { return close_rejected(weak.lock()); };
}

Result<std::string> candidate_init_json(std::string_view attribute) {
  nlohmann::ordered_json init = nlohmann::ordered_json::object();
  // An attribute "1 1 udp ..." becomes "candidate:1 1 udp ...", so the caller passes it without
  // that prefix.
  init["candidate"] = "candidate:" + std::string(attribute);
  init["sdpMid"] = "";
  init["sdpMLineIndex"] = 0;
  init["usernameFragment"] = nullptr;
  try {
    // dump throws on text that is not valid UTF-8; the caller gets an error and the exception does
    // not escape into the stack's callback.
    return init.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

PeerConnection::CandidateHandler handle_local_candidate(CandidateSender sender) {
  auto held = std::make_shared<HeldSender>();
  held->sender = std::move(sender);
  return [held](std::shared_ptr<LocalIceCandidate> candidate) {
    return local_candidate_gathered(held, std::move(candidate));
  };
}

PeerConnection::CandidateHandler ignore_candidate() {
  return [](std::shared_ptr<LocalIceCandidate>) { return nothing(); };
}

}  // namespace zev_common
