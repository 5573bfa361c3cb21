#pragma once
// The WebRTC stack as the transport sees it: peer connections with ICE,
// DTLS and one kind of data channel, reached through this small interface so
// that the stack behind it can be replaced (a stack of our own in production,
// an in-process pair of peers in tests).
//
// Threading: every operation may be called from any thread; asynchronous
// operations complete on the awaiting coroutine's executor. The stack calls
// registered handlers from its own threads and runs the operation each
// handler returns on the executor given to it (the WebRTC runtime), never
// inline in a call made by the transport.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zev_common/result.h"

namespace zev_common {

namespace asio = boost::asio;

enum class SdpType { Unspecified, Offer, Pranswer, Answer, Rollback };

struct SessionDescription {
  SdpType type = SdpType::Unspecified;
  std::string sdp;
};

enum class PeerConnectionState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };

// The standard's name of a state ("Unspecified" for a state without one).
std::string_view peer_connection_state_name(PeerConnectionState state);

enum class IceTransportPolicy { All, Relay };

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  bool operator==(const IceServer&) const = default;
};

struct PeerConnectionSettings {
  // Whether a local address may become a host candidate.
  std::function<bool(const asio::ip::address&)> keep_candidate_address;
  // Data channels can be detached to raw message reads and writes.
  bool detach_data_channels = true;
  // Set when the set-up was given a remote endpoint text; a stack may tune
  // itself for the answering side with it, or ignore it.
  bool remote_endpoint_given = false;
  std::vector<IceServer> ice_servers;
  IceTransportPolicy ice_transport_policy = IceTransportPolicy::All;
};

// Read by the stack when it starts an SCTP association: true runs the
// association without congestion control.
std::atomic<bool>& webrtc_congestion_control_off();

// A gathered local candidate; its attribute text comes from the stack and
// the conversion may fail.
class LocalIceCandidate {
 public:
  virtual ~LocalIceCandidate() = default;
  // The candidate attribute (RFC 8839 grammar) without the "candidate:" prefix.
  virtual Result<std::string> attribute() const = 0;
};

// A data channel after detaching: one call reads or writes one whole message.
class DetachedDataChannel {
 public:
  virtual ~DetachedDataChannel() = default;
  // Reads the next message into `buffer` and gives its length; 0 when the
  // channel was reset or closed or the message was empty. A message longer
  // than `buffer` is an error. Cancellable without losing a message.
  virtual asio::awaitable<Result<size_t>> read(std::span<uint8_t> buffer) = 0;
  // Writes `message` as one binary message. Cancellable.
  virtual asio::awaitable<Status> write(std::span<const uint8_t> message) = 0;
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual std::string label() const = 0;
  virtual bool ordered() const = 0;
  virtual std::optional<uint16_t> max_retransmits() const = 0;
  virtual std::optional<uint16_t> max_packet_life_time() const = 0;
  // Replaces the handler run when the channel opens (at once, on the
  // stack's executor, when it is open already).
  virtual void on_open(std::function<asio::awaitable<void>()> handler) = 0;
  virtual asio::awaitable<Status> close() = 0;
  // The raw message interface; fails while the channel is not open or when
  // the peer connection was made without detaching.
  virtual asio::awaitable<Result<std::shared_ptr<DetachedDataChannel>>> detach() = 0;
};

class PeerConnection {
 public:
  using CandidateHandler = std::function<asio::awaitable<void>(std::shared_ptr<LocalIceCandidate>)>;
  using ChannelHandler = std::function<asio::awaitable<void>(std::shared_ptr<DataChannel>)>;
  using StateHandler = std::function<asio::awaitable<void>(PeerConnectionState)>;

  virtual ~PeerConnection() = default;
  // A null candidate marks the end of gathering. Replacing a handler
  // releases the old one.
  virtual void on_local_candidate(CandidateHandler handler) = 0;
  // A data channel that the remote peer opened.
  virtual void on_data_channel(ChannelHandler handler) = 0;
  virtual void on_state_change(StateHandler handler) = 0;

  // An ordered, fully reliable channel negotiated in band.
  virtual asio::awaitable<Result<std::shared_ptr<DataChannel>>> create_data_channel(std::string label) = 0;
  virtual asio::awaitable<Result<SessionDescription>> create_offer() = 0;
  virtual asio::awaitable<Result<SessionDescription>> create_answer() = 0;
  virtual asio::awaitable<Status> set_local_description(SessionDescription description) = 0;
  virtual asio::awaitable<Status> set_remote_description(SessionDescription description) = 0;
  // A candidate of the remote peer (RFC 8839 grammar, without the
  // "candidate:" prefix); the empty text marks the end of its candidates. One
  // that arrives before the remote description is kept until it is set.
  virtual asio::awaitable<Status> add_remote_candidate(std::string attribute) = 0;
  virtual asio::awaitable<Status> close() = 0;
};

class WebRtcStack {
 public:
  virtual ~WebRtcStack() = default;
  virtual asio::awaitable<Result<std::shared_ptr<PeerConnection>>> create_peer_connection(
      PeerConnectionSettings settings) = 0;
  // A channel that never opens, standing in until the remote peer's arrives.
  virtual std::shared_ptr<DataChannel> placeholder_channel() = 0;
};

// The stack new peer connections are made with; none until one is
// installed, and then set-ups fail with "no WebRTC stack in this build".
void set_webrtc_stack(std::shared_ptr<WebRtcStack> stack);
std::shared_ptr<WebRtcStack> webrtc_stack();

}  // namespace zev_common
