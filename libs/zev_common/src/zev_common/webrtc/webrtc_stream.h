#pragma once
// The WebRTC variant of the transport-neutral stream: one message at a time
// over one data channel, cut into fragments of at most 60000 bytes behind a
// one-byte header and put together again on receipt.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zev_common/byte_buffer.h"
#include "zev_common/bytes_codec.h"
#include "zev_common/result.h"
#include "zev_common/tcp/framed_stream.h"
#include "zev_common/webrtc/async_primitives.h"
#include "zev_common/webrtc/candidate_queue.h"
#include "zev_common/webrtc/conn_state.h"
#include "zev_common/webrtc/webrtc_runtime.h"
#include "zev_common/webrtc/webrtc_stack.h"

namespace zev_common {

inline constexpr uint8_t FRAG_END = 0;
inline constexpr uint8_t FRAG_MORE = 1;
inline constexpr size_t kWebRtcFragmentPayload = 60000;
inline constexpr size_t kWebRtcReadWindow = 65536;
// A message is held up to what a TCP frame may carry, so a peer cannot make
// us hold more before any key exchange than the TCP transport would.
inline constexpr size_t kWebRtcMaxFrameSize = kMaxServerMessage;

struct WebRtcSettings {
  // Where WebRTC work is spawned; null means no runtime could be built.
  std::function<WebRtcRuntime*()> runtime = WEBRTC_RUNTIME;
};
WebRtcSettings& webrtc_settings();
// Runs `task` detached on the WebRTC runtime; dropped when there is none.
void spawn_on_runtime(boost::asio::awaitable<void> task);

// The data channel a stream uses: the set-up puts one in, the handler of
// remote channels may replace it once. Held only for the swap or the copy.
struct ChannelSlot {
  std::shared_ptr<DataChannel> get() {
    std::lock_guard guard(lock);
    return channel;
  }
  void set(std::shared_ptr<DataChannel> next) {
    std::lock_guard guard(lock);
    channel = std::move(next);
  }
  std::mutex lock;
  std::shared_ptr<DataChannel> channel;
};

struct DetachedSlot {
  std::mutex lock;
  std::shared_ptr<DetachedDataChannel> channel;
};

// Receives are serialized by `lock`; what a receive has collected stays here,
// so an abandoned receive loses nothing.
struct ReceiveState {
  AsyncMutex lock;
  std::vector<uint8_t> read_buffer;
  ByteBuffer reassembly;
  // A whole message read by a receive that was cancelled as it finished.
  std::optional<ByteBuffer> ready;
  std::mutex ready_lock;
};

// Who holds a stream the set-up handed out: `pending` counts holders not yet
// settled, `claimed` is set when a caller took it, `abandoned` when its peer
// was closed because nobody did.
struct ClaimRecord {
  std::atomic<uint64_t> pending{0};
  std::atomic<bool> claimed{false};
  std::atomic<bool> abandoned{false};
};

// Closes a peer connection when the last owning Stream of it is dropped.
struct PeerDropCloser {
  std::shared_ptr<PeerConnection> peer;
  ~PeerDropCloser();
};
struct PeerHolders {
  std::mutex lock;
  std::weak_ptr<PeerDropCloser> closer;
};

// Copies share every shared part: a session handed out twice from the
// session cache gives two streams over the same channel.
struct WebRtcStream {
  std::string session_fingerprint;
  std::shared_ptr<PeerConnection> peer_connection;
  std::shared_ptr<ChannelSlot> channel_slot;
  ConnStateReader state;
  std::shared_ptr<std::pair<std::mutex, CandidateReceiver>> candidate_queue;
  std::shared_ptr<DetachedSlot> detached_channel;
  std::shared_ptr<AsyncSemaphore> send_gate;
  std::shared_ptr<ReceiveState> receive_state;
  std::shared_ptr<ClaimRecord> claim;
  std::shared_ptr<const std::string> local_endpoint;
  std::shared_ptr<std::atomic<bool>> disconnected;
  std::shared_ptr<std::atomic<size_t>> max_frame_size;
  uint64_t send_timeout_ms = 0;
  bool relay_only = false;
  // Set by the key exchange, which seals nothing on a data channel.
  bool secured = false;
  std::shared_ptr<PeerHolders> holders = std::make_shared<PeerHolders>();
};

// A WebRtcStream owned by a Stream. The peer connection is closed in the
// background when the last owner of it goes; other owners of the same
// cached session keep it open.
class OwnedWebRtcStream {
 public:
  explicit OwnedWebRtcStream(WebRtcStream stream);
  WebRtcStream& stream() { return stream_; }
  const WebRtcStream& stream() const { return stream_; }

 private:
  WebRtcStream stream_;
  std::shared_ptr<PeerDropCloser> holder_;
};

// Sends one message as fragments once the channel is open, one send at a
// time. With a send time-out of ms > 0, the open wait, the gate wait and the
// write each get ms ("WebRTC connect timeout", "WebRTC send gate timeout",
// "WebRTC send timeout", kind TimedOut). A send that fails after part of its
// message went out, or runs out of time while writing, closes the peer.
asio::awaitable<Status> webrtc_stream_send(WebRtcStream& stream, std::span<const uint8_t> message);

// The next whole message, the end of the stream (the channel ended), or an
// error; every error and the end close the peer in the background.
asio::awaitable<NextFrame> webrtc_stream_next(WebRtcStream& stream);

// A message that a cancelled receive had already read, if any.
std::optional<NextFrame> webrtc_stream_next_buffered(WebRtcStream& stream);

// Background closes on the WebRTC runtime; without it, nothing is closed
// (and the keeping-gate form returns its permits at once).
void close_peer_in_background(std::shared_ptr<PeerConnection> peer);
void close_peer_keeping_gate(std::shared_ptr<PeerConnection> peer, std::shared_ptr<AsyncSemaphore> gate,
                             size_t permits);

}  // namespace zev_common
