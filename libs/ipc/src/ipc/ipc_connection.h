#pragma once
// One IPC connection: a connected Unix stream socket carrying one `Data`
// message per frame of the frame codec. Sends and receives may be abandoned
// (cancelled, or cut by a time-out) without losing bytes: a half-written frame
// is finished by the next send, a half-read frame by the next receive.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zev_common/byte_buffer.h"
#include "zev_common/bytes_codec.h"
#include "ipc/data.h"
#include "zev_common/result.h"

namespace ipc {

namespace asio = boost::asio;
using UnixSocket = asio::local::stream_protocol::socket;

inline constexpr std::string_view kResetByPeer = "reset by the peer";
inline constexpr std::string_view kWriteZero = "failed to write frame to transport";

// A message, or nullopt for a frame that arrived but is not a message.
using IpcReceive = zev_common::Result<std::optional<Data>>;

// The longest frame a peer may announce. The service's endpoints, open to
// every local user, carry only small messages; a user's own endpoints also
// carry file blocks and clipboard contents.
inline constexpr std::size_t kMaxIpcFrameLength = 1024 * 1024;
inline constexpr std::size_t kMaxUserIpcFrameLength = 64 * 1024 * 1024;
// The limit for the endpoint `postfix`.
std::size_t ipc_max_frame_length(std::string_view postfix);

class IpcConnection {
 public:
  static constexpr std::size_t kBufferCapacity = 8192;

  // Wraps a connected socket (client side, or accepted by a server). A longer
  // frame than `max_frame_length` ends the connection's reading with the
  // codec's "Too big packet" before its body is read.
  explicit IpcConnection(UnixSocket socket, std::size_t max_frame_length = kMaxIpcFrameLength);
  IpcConnection(IpcConnection&&) noexcept = default;
  IpcConnection& operator=(IpcConnection&&) noexcept = default;

  // From now on a frame must arrive whole within `deadline` of its first
  // byte; past it the connection's reading ends with a TimedOut error.
  void set_frame_deadline(std::chrono::milliseconds deadline) { frame_deadline_ = deadline; }

  UnixSocket& socket() { return socket_; }
  int native_handle() { return socket_.native_handle(); }
  void close();

 private:
  friend asio::awaitable<zev_common::Status> ipc_send(IpcConnection&, const Data&);
  friend asio::awaitable<IpcReceive> ipc_next(IpcConnection&);

  asio::awaitable<zev_common::Status> flush();

  UnixSocket socket_;
  zev_common::BytesCodec codec_;  // framed, with the connection's frame limit
  zev_common::ByteBuffer read_buffer_;
  zev_common::ByteBuffer write_buffer_;
  // The text of the message being sent; its storage stays for the next one
  // up to kMaxKeptEncodeCapacity.
  std::string encoded_;
  static constexpr std::size_t kMaxKeptEncodeCapacity = 1024 * 1024;
  bool ended_ = false;  // end of stream or read error: every later receive answers kResetByPeer
  std::optional<std::chrono::milliseconds> frame_deadline_;
  std::optional<std::chrono::steady_clock::time_point> frame_started_;
};

// Connects to the socket at `path` within `timeout_ms`; while the server's
// backlog is full it keeps trying until then. Errors: the system's connect
// error, or the time-out error (kind TimedOut).
asio::awaitable<zev_common::Result<IpcConnection>> ipc_connect(std::string path, uint64_t timeout_ms,
                                                               std::size_t max_frame_length = kMaxIpcFrameLength);

// Writes `message` as one frame and flushes it, together with whatever an
// abandoned earlier send left unwritten. Fails with the socket's error, with
// kWriteZero when the socket accepts no bytes, or with the codec's "Overflow"
// when the text is too long for a frame (nothing is queued then).
asio::awaitable<zev_common::Status> ipc_send(IpcConnection& connection, const Data& message);

// The next message. A frame that is not a message gives nullopt and the
// connection stays usable. Errors: kResetByPeer once the stream has ended
// (and for every receive after an end or a read error), an UnexpectedEof
// error when it ended inside a frame, a TimedOut error when a frame outlived
// its deadline (set_frame_deadline), the socket's error, or operation_aborted
// when the receive is cancelled (bytes already read stay buffered).
asio::awaitable<IpcReceive> ipc_next(IpcConnection& connection);

// ipc_next bounded by `timeout_ms`; the time-out error (kind TimedOut) when
// no frame completed in time. Nothing read before the time-out is lost.
asio::awaitable<IpcReceive> ipc_next_timeout(IpcConnection& connection, uint64_t timeout_ms);

}  // namespace ipc
