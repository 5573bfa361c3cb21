#include "zev_common/tcp/framed_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "zev_common/timing.h"

namespace zev_common {
namespace {

constexpr size_t kMinReadRoom = FramedStream::kMinReadRoom;

asio::awaitable<boost::system::error_code> connect_socket(tcp::socket& socket,
                                                         tcp::endpoint remote) {
  auto [ec] = co_await socket.async_connect(remote, kAwaitOutcome);
  co_return ec;
}

}  // namespace

tcp::endpoint bind_address_for(const std::optional<tcp::endpoint>& local, const tcp::endpoint& remote) {
  if (local) return *local;
  if (remote.address().is_v6()) return {asio::ip::address_v6::any(), 0};
  return {asio::ip::address_v4::any(), 0};
}

TcpTransport::~TcpTransport() { close(); }

asio::awaitable<IoOutcome> TcpTransport::read_some(asio::mutable_buffer into) {
  auto [ec, n] = co_await socket_.async_read_some(into, kAwaitOutcome);
  co_return IoOutcome{ec, n};
}

asio::awaitable<IoOutcome> TcpTransport::write_some(std::span<const asio::const_buffer> from) {
  auto [ec, n] = co_await socket_.async_write_some(from, kAwaitOutcome);
  co_return IoOutcome{ec, n};
}

void TcpTransport::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

FramedStream::FramedStream(std::unique_ptr<ByteTransport> transport, tcp::endpoint local_addr,
                           ByteBuffer already_read)
    : transport_(std::move(transport)), local_addr_(local_addr), codec_(false, kMaxFrameLength) {
  read_buffer_.reserve(kInitialBufferCapacity);
  read_buffer_.append(already_read.span());
  write_buffer_.reserve(kInitialBufferCapacity);
}

NextFrame FramedStream::deliver(ByteBuffer frame) {
  if (sealing_) {
    if (auto opened = sealing_->decrypt_frame(frame); !opened) return std::unexpected(opened.error());
  }
  return std::optional<ByteBuffer>(std::move(frame));
}

std::optional<NextFrame> FramedStream::decode_step() {
  if (finished_) return NextFrame(std::nullopt);
  auto outcome = codec_.decode_frame(read_buffer_);
  if (!outcome) {
    finished_ = true;
    return NextFrame(std::unexpected(outcome.error()));
  }
  if (auto* frame = std::get_if<ByteBuffer>(&*outcome)) {
    // Fresh storage is sized for frames like this one, so that the next
    // frame of the same size arrives without regrowing.
    read_block_size_ = std::clamp(std::bit_ceil(frame->size() * 2), read_block_size_, kMaxFreshReadBlock);
    // Storage up to the frame limit stays: the next big frame is read into
    // it again once this one is gone. Only a larger block leaves with it.
    if (read_buffer_.empty() && read_buffer_.block_capacity() > kMaxKeptReadCapacity) {
      read_buffer_.release_storage();
    }
    return deliver(std::move(*frame));
  }
  if (!transport_ended_) return std::nullopt;
  finished_ = true;
  if (read_buffer_.empty() && !codec_.awaiting_body()) return NextFrame(std::nullopt);
  return NextFrame(fail(ErrorKind::Other, "connection closed in the middle of a frame"));
}

std::optional<NextFrame> FramedStream::next_buffered() { return decode_step(); }

size_t FramedStream::prepare_read() {
  const size_t arrived = read_buffer_.size();
  const bool body = codec_.awaiting_body();
  const size_t missing = body && codec_.expected_length() > arrived ? codec_.expected_length() - arrived : 0;
  // The rest of the frame fits where it is: moving it for a read's room
  // would copy the whole frame (kept storage takes a frame of its size
  // behind the bytes read before it).
  const bool rest_fits = missing > 0 && read_buffer_.free_capacity() >= missing;
  if (read_buffer_.free_capacity() < kMinReadRoom && !rest_fits) {
    if (body) {
      // Room for the rest of the announced frame, but never more ahead of
      // what has arrived than the decoder's reservation allows: a peer must
      // send the bytes before they are paid for. Sized exactly, with one
      // read's room to spare for the next frame's header, so that storage
      // that served a frame is no larger than the frame limit allows to keep
      // and takes the next frame of the same size whole.
      const size_t ahead = std::min(missing, std::max({read_block_size_, arrived, kMaxReserveAhead}));
      read_buffer_.reserve_exact(ahead + kMinReadRoom);
    } else {
      read_buffer_.reserve(std::max(read_block_size_, kMinReadRoom));
    }
  }
  // The rest of a big frame is read in as few calls as the kernel allows: its
  // storage is the frame's own, so a short step only multiplies the calls
  // (a 16 MiB frame in 256 KiB steps took twice as long as in one read).
  return std::min(read_buffer_.free_capacity(), std::max(kMaxIoStep, missing));
}

asio::awaitable<NextFrame> framed_stream_next(FramedStream& s) {
  for (;;) {
    if (auto answer = s.decode_step()) co_return std::move(*answer);
    const size_t room = s.prepare_read();
    uint8_t* into = s.read_buffer_.prepare(room);
    auto [ec, n] = co_await s.transport_->read_some(asio::buffer(into, room));
    s.read_buffer_.commit(n);
    if (ec == asio::error::eof) {
      s.transport_ended_ = true;
    } else if (ec == asio::error::operation_aborted) {
      // Abandoned by a deadline: what was read stays buffered for the next call.
      co_return std::unexpected(io_error(ec));
    } else if (ec) {
      s.finished_ = true;
      co_return std::unexpected(io_error(ec));
    }
  }
}

asio::awaitable<Status> FramedStream::flush(std::span<const uint8_t> tail) {
  size_t tail_written = 0;
  while (!write_buffer_.empty() || tail_written < tail.size()) {
    const size_t from_queue = std::min(write_buffer_.size(), kMaxIoStep);
    const size_t from_tail = std::min(tail.size() - tail_written, kMaxIoStep - from_queue);
    const std::array<asio::const_buffer, 2> parts = {
        asio::buffer(write_buffer_.data(), from_queue),
        asio::buffer(tail.data() + tail_written, from_tail)};
    auto [ec, n] = co_await transport_->write_some(parts);
    const size_t from_buffer = std::min(n, write_buffer_.size());
    write_buffer_.advance(from_buffer);
    tail_written += n - from_buffer;
    if (ec) {
      // The unwritten rest of the frame stays queued: it goes out before the
      // next frame, so a frame cut short by a deadline never tears the stream.
      write_buffer_.append(tail.subspan(tail_written));
      co_return std::unexpected(io_error(ec));
    }
  }
  co_return Status{};
}

// Queues the frame header and the payload (unless it is big enough to go
// out straight from the caller's memory), then flushes.
asio::awaitable<Status> FramedStream::write_frame(std::span<const uint8_t> payload) {
  if (auto header = codec_.encode_header(payload.size(), write_buffer_); !header) co_return header;
  std::span<const uint8_t> tail = payload;
  if (payload.size() < kDirectWriteThreshold) {
    write_buffer_.append(payload);
    tail = {};
  }
  co_return co_await flush_within_send_timeout(tail);
}

asio::awaitable<Status> FramedStream::flush_within_send_timeout(std::span<const uint8_t> tail) {
  if (send_timeout_ms_ == 0) co_return co_await flush(tail);
  co_return co_await timeout_ms(send_timeout_ms_, flush(tail));
}

asio::awaitable<Status> framed_stream_send_frame(FramedStream& s, std::span<const uint8_t> payload) {
  co_return co_await s.write_frame(payload);
}

asio::awaitable<Status> framed_stream_send(FramedStream& s, std::span<const uint8_t> message) {
  if (!s.sealing_) co_return co_await s.write_frame(message);
  // Sealed straight into the write buffer behind its header: no copy of the message.
  if (auto header = s.codec_.encode_header(message.size() + kSealOverhead, s.write_buffer_); !header)
    co_return header;
  s.sealing_->encrypt_frame_into(message, s.write_buffer_);
  co_return co_await s.flush_within_send_timeout({});
}

Result<tcp::socket> create_bound_tcp_socket(const asio::any_io_executor& executor,
                                            const tcp::endpoint& local) {
  const tcp protocol = local.protocol();
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          protocol.protocol());
  if (fd < 0) return std::unexpected(io_error({errno, boost::system::system_category()}));
  tcp::socket socket(executor);
  boost::system::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(io_error(ec));
  }
  const int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socket.bind(local, ec);
  if (ec) return std::unexpected(io_error(ec));
  return socket;
}

asio::awaitable<Result<tcp::socket>> connect_bound_socket(tcp::endpoint remote, tcp::endpoint local,
                                                          uint64_t ms) {
  auto executor = co_await asio::this_coro::executor;
  auto socket = create_bound_tcp_socket(executor, local);
  if (!socket) co_return std::unexpected(socket.error());
  auto connected = co_await timeout_ms(ms, connect_socket(*socket, remote));
  if (!connected) co_return std::unexpected(connected.error());
  if (*connected) co_return std::unexpected(io_error(*connected));
  boost::system::error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);
  co_return std::move(*socket);
}

asio::awaitable<Result<FramedStream>> framed_stream_connect_to_any(
    std::vector<tcp::endpoint> candidates, std::string remote_text,
    std::optional<tcp::endpoint> local, uint64_t connect_timeout_ms) {
  std::optional<Error> last_error;
  for (const tcp::endpoint& remote : candidates) {
    auto socket = co_await connect_bound_socket(remote, bind_address_for(local, remote), connect_timeout_ms);
    if (!socket) {
      last_error = socket.error();
      continue;
    }
    boost::system::error_code ec;
    const tcp::endpoint local_addr = socket->local_endpoint(ec);
    if (ec) co_return std::unexpected(io_error(ec));
    co_return FramedStream(std::make_unique<TcpTransport>(std::move(*socket)), local_addr);
  }
  std::string message = "Failed to connect to " + remote_text;
  if (!last_error) co_return fail(ErrorKind::Other, std::move(message));
  message += ": " + last_error->message;
  co_return fail(last_error->kind, std::move(message));
}

asio::awaitable<Result<FramedStream>> framed_stream_connect(std::string remote,
                                                            std::optional<tcp::endpoint> local,
                                                            uint64_t connect_timeout_ms) {
  std::string remote_text = std::move(remote);
  auto parts = split_host_port(remote_text);
  if (!parts) co_return fail(ErrorKind::InvalidInput, "invalid socket address");
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [ec, results] = co_await resolver.async_resolve(
      parts->first, parts->second, tcp::resolver::numeric_service, kAwaitOutcome);
  if (ec) co_return std::unexpected(io_error(ec));
  std::vector<tcp::endpoint> candidates;
  for (const auto& entry : results) candidates.push_back(entry.endpoint());
  co_return co_await framed_stream_connect_to_any(candidates, std::move(remote_text), local,
                                                  connect_timeout_ms);
}

asio::awaitable<Result<FramedStream>> framed_stream_connect(tcp::endpoint remote,
                                                            std::optional<tcp::endpoint> local,
                                                            uint64_t connect_timeout_ms) {
  std::vector<tcp::endpoint> candidates;
  candidates.push_back(remote);
  co_return co_await framed_stream_connect_to_any(std::move(candidates), endpoint_text(remote),
                                                  local, connect_timeout_ms);
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::pair{std::string(host), std::string(text.substr(colon + 1))};
}

}  // namespace zev_common
