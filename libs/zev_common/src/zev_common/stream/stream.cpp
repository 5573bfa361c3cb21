/*
 * Forwards each stream call to the transport held in the variant, where std::visit selects the
 * helper overload by the transport's type. A new alternative in Transport needs all three helpers,
 * or the visits do not compile.
 */
#include "zev_common/stream/stream.h"

namespace zev_common {
namespace {

asio::awaitable<Status> transport_send(FramedStream& tcp, std::span<const uint8_t> bytes) {
  return framed_stream_send(tcp, bytes);
}

asio::awaitable<NextFrame> transport_next(FramedStream& tcp) { return framed_stream_next(tcp); }

std::optional<NextFrame> transport_next_buffered(FramedStream& tcp) { return tcp.next_buffered(); }

asio::awaitable<Status> transport_send(WebSocketStream& ws, std::span<const uint8_t> bytes) { return ws.send(bytes); }

asio::awaitable<NextFrame> transport_next(WebSocketStream& ws) { return ws.next(); }

std::optional<NextFrame> transport_next_buffered(WebSocketStream& ws) { return ws.next_buffered(); }

asio::awaitable<Status> transport_send(OwnedWebRtcStream& rtc, std::span<const uint8_t> bytes) {
  return webrtc_stream_send(rtc.stream(), bytes);
}

asio::awaitable<NextFrame> transport_next(OwnedWebRtcStream& rtc) { return webrtc_stream_next(rtc.stream()); }

std::optional<NextFrame> transport_next_buffered(OwnedWebRtcStream& rtc) {
  return webrtc_stream_next_buffered(rtc.stream());
}

}  // namespace

asio::awaitable<Status> stream_send_bytes(Stream& stream, std::span<const uint8_t> serialized) {
  co_return co_await std::visit([&](auto& t) { return transport_send(t, serialized); },
                                stream.transport());
}

asio::awaitable<NextFrame> stream_next(Stream& stream) {
  co_return co_await std::visit([](auto& t) { return transport_next(t); }, stream.transport());
}

asio::awaitable<NextFrame> stream_next_timeout(Stream& stream, uint64_t ms) {
  // Buffered data is asked first, so a frame, error or end that is already decided is returned
  // without starting a timer, even when ms is 0.
  auto buffered = std::visit([](auto& t) { return transport_next_buffered(t); }, stream.transport());
  if (buffered) co_return std::move(*buffered);
  if (ms == 0) co_return NextFrame(std::nullopt);
  // Wrapped so that the only error timeout_ms itself can give is the deadline's.
  auto wrapped = [](Stream& s) -> asio::awaitable<std::optional<NextFrame>> {
    co_return co_await stream_next(s);
  };
  auto answer = co_await timeout_ms(ms, wrapped(stream));
  // A missed deadline looks the same to the caller as a real end of the stream.
  if (!answer) co_return NextFrame(std::nullopt);
  // The first dereference unwraps the result of timeout_ms, the second the optional; a transport
  // error travels inside the NextFrame and so is not taken for the deadline.
  co_return std::move(**answer);
}

}  // namespace zev_common
