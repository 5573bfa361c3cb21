#pragma once
// The message connection over WebSocket: one payload per binary message,
// optionally sealed once the key exchange has run, opened by
// connect_websocket with its fallback between TLS implementations.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "zev_common/byte_buffer.h"
#include "zev_common/frame_sealing.h"
#include "zev_common/result.h"

namespace zev_common {

namespace asio = boost::asio;
using NextFrame = Result<std::optional<ByteBuffer>>;

class WebSocketStream {
 public:
  struct Impl;
  explicit WebSocketStream(std::shared_ptr<Impl> impl);
  WebSocketStream(WebSocketStream&&) noexcept;
  WebSocketStream& operator=(WebSocketStream&&) noexcept;
  // Closes the connection.
  ~WebSocketStream();

  const asio::ip::tcp::endpoint& local_addr() const;

  // Messages sent after this are sealed, binary messages received are opened
  // and text messages refused; replaces (and so wipes) any sealing before.
  void install_sealing(FrameSealing sealing);
  const std::optional<FrameSealing>& sealing() const;

  // Limit in milliseconds for writing one message, counted from when it has the
  // connection to itself (a message waits for the one before it untimed); 0
  // waits as long as it takes.
  void set_send_timeout(uint64_t ms);
  uint64_t send_timeout() const;

  // Seals `payload` when sealing is installed and sends it as one binary message.
  asio::awaitable<Status> send(std::span<const uint8_t> payload);
  // Sends one message as it is, binary or text, within the send time-out.
  asio::awaitable<Status> send_message(std::span<const uint8_t> message, bool text);

  // The next payload, an error, or the end of the stream (the peer closed).
  // A receive abandoned by the caller (a deadline) loses nothing: the
  // message it was waiting for is the next call's answer.
  asio::awaitable<NextFrame> next();
  // The next answer if a message already arrived; nullopt when only waiting can tell.
  std::optional<NextFrame> next_buffered();

 private:
  std::shared_ptr<Impl> impl_;
};

// Opens a WebSocket connection to a ws:// or wss:// URL, directly or through
// the configured proxy. A wss:// URL starts with the TLS implementation
// remembered for its host, else the built-in one, and falls back to other
// choices when the server cannot be reached with it; each attempt gets the
// whole `timeout_ms`, which is also the new stream's send time-out.
asio::awaitable<Result<WebSocketStream>> connect_websocket(std::string url, std::optional<asio::ip::tcp::endpoint> local,
                                                           uint64_t timeout_ms);

}  // namespace zev_common
