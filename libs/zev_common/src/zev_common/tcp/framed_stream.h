#pragma once
// The message connection over TCP: a byte stream cut into frames by the frame
// codec, optionally sealed frame by frame once the key exchange has run.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zev_common/io_error.h"
#include "zev_common/byte_buffer.h"
#include "zev_common/bytes_codec.h"
#include "zev_common/frame_sealing.h"
#include "zev_common/result.h"
#include "zev_common/timing.h"

namespace zev_common {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One frame's payload, or nullopt for the end of the stream.
using NextFrame = Result<std::optional<ByteBuffer>>;

struct IoOutcome {
  boost::system::error_code ec;
  size_t bytes = 0;
};

// The bidirectional byte stream under a framed stream: a TCP socket, or a
// tunnel built over one. Each call moves at least one byte or reports an
// error; the end of the peer's data is reported as asio::error::eof.
class ByteTransport {
 public:
  virtual ~ByteTransport() = default;
  virtual asio::awaitable<IoOutcome> read_some(asio::mutable_buffer into) = 0;
  // Writes from the buffers in order (a gather write).
  virtual asio::awaitable<IoOutcome> write_some(std::span<const asio::const_buffer> from) = 0;
  virtual void close() = 0;
};

// A connected TCP socket as a transport.
class TcpTransport final : public ByteTransport {
 public:
  explicit TcpTransport(tcp::socket socket) : socket_(std::move(socket)) {}
  ~TcpTransport() override;
  asio::awaitable<IoOutcome> read_some(asio::mutable_buffer into) override;
  asio::awaitable<IoOutcome> write_some(std::span<const asio::const_buffer> from) override;
  void close() override;
  tcp::socket& socket() { return socket_; }

 private:
  tcp::socket socket_;
};

class FramedStream {
 public:
  static constexpr size_t kInitialBufferCapacity = 8192;
  // Payloads from this size on go from the caller's memory to the socket
  // without a copy into the write buffer.
  static constexpr size_t kDirectWriteThreshold = 64 * 1024;
  // Fresh read storage is sized for the frames seen so far, up to this size.
  static constexpr size_t kMaxFreshReadBlock = 4 * 1024 * 1024;
  // Smallest room offered to one read.
  static constexpr size_t kMinReadRoom = 8192;
  // Most bytes one system call moves, but for the rest of a frame's body:
  // larger steps no longer fit the caches and slow the copies in and out of
  // the kernel.
  static constexpr size_t kMaxIoStep = 256 * 1024;
  // The longest frame a peer may announce; anything longer is refused before
  // its body is read.
  static constexpr size_t kMaxFrameLength = kMaxServerMessage;
  // Read storage that served a frame stays for the next one up to this
  // size, so that a run of big frames is read without allocating (and
  // faulting in) fresh memory for each; it only grows as bytes arrive.
  static constexpr size_t kMaxKeptReadCapacity = kMaxFrameLength + kMinReadRoom;

  // Builds a stream over an established transport. `already_read` holds bytes
  // that arrived on the transport before the stream took it over (a tunnel's
  // reply may carry the start of the first frame); they are decoded first.
  FramedStream(std::unique_ptr<ByteTransport> transport, tcp::endpoint local_addr,
               ByteBuffer already_read = {});
  FramedStream(FramedStream&&) noexcept = default;
  FramedStream& operator=(FramedStream&&) noexcept = default;

  const tcp::endpoint& local_addr() const { return local_addr_; }

  // Frames sent after this are sealed, frames received are opened; replaces
  // (and so wipes) any sealing installed before.
  void install_sealing(FrameSealing sealing) { sealing_.emplace(std::move(sealing)); }
  const std::optional<FrameSealing>& sealing() const { return sealing_; }

  // Limit in milliseconds for writing one frame; 0 (the default) waits as long as it takes.
  void set_send_timeout(uint64_t ms) { send_timeout_ms_ = ms; }
  uint64_t send_timeout() const { return send_timeout_ms_; }

  // The next frame if the bytes already received decide it, or the end when
  // the stream has ended; nullopt when only a read can tell. Never does I/O.
  std::optional<NextFrame> next_buffered();

  ByteTransport& transport() { return *transport_; }

 private:
  friend asio::awaitable<Status> framed_stream_send_frame(FramedStream&, std::span<const uint8_t>);
  friend asio::awaitable<Status> framed_stream_send(FramedStream&, std::span<const uint8_t>);
  friend asio::awaitable<NextFrame> framed_stream_next(FramedStream&);

  // Writes the write buffer and then `tail`; what is left unwritten when an
  // error or a deadline stops it stays queued in the write buffer.
  asio::awaitable<Status> flush(std::span<const uint8_t> tail);
  asio::awaitable<Status> flush_within_send_timeout(std::span<const uint8_t> tail);
  asio::awaitable<Status> write_frame(std::span<const uint8_t> payload);
  // Turns one decoded frame into the reader's answer, opening it when sealed.
  NextFrame deliver(ByteBuffer frame);
  // One decode step on the read buffer, with the end-of-transport rules.
  std::optional<NextFrame> decode_step();
  // Makes room for the next read and returns how many bytes it may take.
  size_t prepare_read();

  std::unique_ptr<ByteTransport> transport_;
  tcp::endpoint local_addr_;
  BytesCodec codec_;
  ByteBuffer read_buffer_;
  size_t read_block_size_ = kInitialBufferCapacity;  // size of fresh read storage
  ByteBuffer write_buffer_;
  std::optional<FrameSealing> sealing_;
  uint64_t send_timeout_ms_ = 0;
  bool transport_ended_ = false;  // the peer sent its end; nothing more will arrive
  bool finished_ = false;         // every later call answers the end of the stream
};

// The address to bind for a connection to `remote`: `local` when given, else
// the unspecified address of `remote`'s family with port 0.
tcp::endpoint bind_address_for(const std::optional<tcp::endpoint>& local, const tcp::endpoint& remote);

// A non-blocking TCP socket of `local`'s family with port and address reuse
// on, bound to `local`.
Result<tcp::socket> create_bound_tcp_socket(const asio::any_io_executor& executor,
                                            const tcp::endpoint& local);

// Connects to `remote` (host:port text, resolved by the system resolver, or
// an address text), trying each resolved address in order, each within
// `connect_timeout_ms`. Without `local`, each attempt binds the unspecified
// address of its own family with port 0. Errors: the resolver's own, or
// "Failed to connect to <remote>: <last error>".
asio::awaitable<Result<FramedStream>> framed_stream_connect(std::string remote,
                                                            std::optional<tcp::endpoint> local,
                                                            uint64_t connect_timeout_ms);
asio::awaitable<Result<FramedStream>> framed_stream_connect(tcp::endpoint remote,
                                                            std::optional<tcp::endpoint> local,
                                                            uint64_t connect_timeout_ms);

// A TCP connection from a socket bound to `local` (port and address reuse on),
// within `timeout_ms`, with TCP_NODELAY on.
asio::awaitable<Result<tcp::socket>> connect_bound_socket(tcp::endpoint remote, tcp::endpoint local,
                                                          uint64_t ms);

// Tries `candidates` in order as framed_stream_connect does after resolving;
// `remote_text` is the remote as the caller gave it, for the error message.
asio::awaitable<Result<FramedStream>> framed_stream_connect_to_any(
    std::vector<tcp::endpoint> candidates, std::string remote_text,
    std::optional<tcp::endpoint> local, uint64_t connect_timeout_ms);

// Seals `message` when sealing is installed, then sends it as one frame.
asio::awaitable<Status> framed_stream_send(FramedStream& stream, std::span<const uint8_t> message);

// Writes `payload` as one frame and flushes it, within the send time-out when
// that is not 0 (then failing with "deadline has elapsed").
asio::awaitable<Status> framed_stream_send_frame(FramedStream& stream,
                                                 std::span<const uint8_t> payload);

// The next frame (opened when sealed), an error, or the end of the stream.
// After a read error, a codec error or a peer that closed mid-frame, the next
// call answers the end. A frame that does not open gives "decryption error";
// the sealing stays failed, so every later frame gives it too.
asio::awaitable<NextFrame> framed_stream_next(FramedStream& stream);

// The text form of an address as error messages show it: a.b.c.d:port or [v6]:port.
std::string endpoint_text(const tcp::endpoint& endpoint);

// Splits "host:port" or "[v6]:port" at the last colon; nullopt without a port.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view text);

}  // namespace zev_common
