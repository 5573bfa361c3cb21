#pragma once
// The transport-neutral stream: the rendezvous exchange sends and receives
// through it without knowing which transport carries the frames. Each
// operation hands the call to the transport it holds, unchanged.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "zev_common/tcp/framed_stream.h"
#include "zev_common/websocket/websocket_stream.h"
#include "zev_common/webrtc/webrtc_stream.h"

namespace zev_common {

class Stream {
 public:
  // One alternative per transport; each has overloads of `transport_send` and
  // `transport_next` in stream.cpp.
  using Transport = std::variant<FramedStream, WebSocketStream, OwnedWebRtcStream>;

  explicit Stream(FramedStream tcp) : transport_(std::move(tcp)) {}
  explicit Stream(WebSocketStream websocket) : transport_(std::move(websocket)) {}
  // Dropping the last Stream of a WebRTC session closes its peer connection.
  explicit Stream(WebRtcStream webrtc) : transport_(OwnedWebRtcStream(std::move(webrtc))) {}

  Transport& transport() { return transport_; }
  FramedStream* tcp() { return std::get_if<FramedStream>(&transport_); }
  WebSocketStream* websocket() { return std::get_if<WebSocketStream>(&transport_); }
  WebRtcStream* webrtc() {
    auto* owned = std::get_if<OwnedWebRtcStream>(&transport_);
    return owned ? &owned->stream() : nullptr;
  }

 private:
  Transport transport_;
};

// Sends bytes already serialized as one message on the stream's transport.
asio::awaitable<Status> stream_send_bytes(Stream& stream, std::span<const uint8_t> serialized);

// Serializes `message` with write_rendezvous_message (found next to the
// message type) and sends it; a serialization error is returned and nothing is sent.
template <typename Message>
asio::awaitable<Status> stream_send(Stream& stream, const Message& message) {
  auto serialized = write_rendezvous_message(message);
  if (!serialized) co_return std::unexpected(serialized.error());
  co_return co_await stream_send_bytes(
      stream, std::span<const uint8_t>(serialized->data(), serialized->size()));
}

// The transport's next frame, error or end of stream, unchanged.
asio::awaitable<NextFrame> stream_next(Stream& stream);

// Like stream_next, but answers the end of the stream when nothing arrives
// within `ms` milliseconds; the pending receive is then abandoned (bytes of a
// partly received frame stay buffered). With 0 it answers from what is
// already buffered, without waiting.
asio::awaitable<NextFrame> stream_next_timeout(Stream& stream, uint64_t ms);

}  // namespace zev_common
