#include "ipc/ipc_connection.h"

#include <sys/un.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <span>
#include <tuple>
#include <variant>

#include "zev_common/config/paths.h"
#include "zev_common/io_error.h"
#include "zev_common/timing.h"

namespace ipc {

using zev_common::Error;
using zev_common::ErrorKind;
using zev_common::Result;
using zev_common::Status;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// True when the awaiting side gave up on this operation: the bytes that
// arrived with it are kept, but nothing more is done on its behalf.
bool abandoned(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

Error aborted_error() { return zev_common::io_error(asio::error::operation_aborted); }

// How long to wait before trying again while the server's backlog is full.
constexpr auto kBacklogRetryInterval = std::chrono::milliseconds(5);

// A non-blocking Unix connect refused for a full backlog (EAGAIN) is reported
// by the reactor as done once the socket turns writable, with no pending error,
// yet the socket never connected. Only a readable peer address proves the
// connect, so until it is there the attempt is made again, until the caller's
// deadline cancels the wait. A cancellation that comes while a completion is
// already queued cancels nothing that is pending, so the state is looked at
// before each wait: else the loop would go on past its deadline for ever.
asio::awaitable<Status> connect_socket(UnixSocket& socket, std::string path) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const asio::local::stream_protocol::endpoint endpoint(path);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (true) {
    if (abandoned(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(aborted_error());
    auto [ec] = co_await socket.async_connect(endpoint, kNoThrow);
    if (!ec) {
      socket.remote_endpoint(ec);
      if (!ec) co_return Status{};
      if (ec != asio::error::not_connected) co_return std::unexpected(zev_common::io_error(ec));
    } else if (ec != asio::error::would_block && ec != asio::error::try_again) {
      co_return std::unexpected(zev_common::io_error(ec));
    }
    boost::system::error_code ignored;
    socket.close(ignored);
    pause.expires_after(kBacklogRetryInterval);
    if (abandoned(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(aborted_error());
    auto [waited] = co_await pause.async_wait(kNoThrow);
    if (waited) co_return std::unexpected(zev_common::io_error(waited));
  }
}

}  // namespace

std::size_t ipc_max_frame_length(std::string_view postfix) {
  return zev_common::config::ipc_postfix_is_service_scoped(postfix) ? kMaxIpcFrameLength : kMaxUserIpcFrameLength;
}

IpcConnection::IpcConnection(UnixSocket socket, std::size_t max_frame_length)
    : socket_(std::move(socket)), codec_(false, max_frame_length) {
  read_buffer_.reserve(kBufferCapacity);
  write_buffer_.reserve(kBufferCapacity);
}

void IpcConnection::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

asio::awaitable<Result<IpcConnection>> ipc_connect(std::string path, uint64_t timeout_ms, std::size_t max_frame_length) {
  // The endpoint type refuses (by throwing) a path longer than the address holds.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    co_return zev_common::fail(ErrorKind::InvalidInput, "socket path too long: " + path);
  }
  UnixSocket socket(co_await asio::this_coro::executor);
  auto connected = co_await zev_common::timeout_ms(timeout_ms, connect_socket(socket, std::move(path)));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  co_return IpcConnection(std::move(socket), max_frame_length);
}

asio::awaitable<Status> IpcConnection::flush() {
  co_await asio::this_coro::throw_if_cancelled(false);
  while (!write_buffer_.empty()) {
    if (abandoned(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(aborted_error());
    auto [ec, n] = co_await socket_.async_write_some(
        asio::buffer(write_buffer_.data(), write_buffer_.size()), kNoThrow);
    write_buffer_.advance(n);
    if (ec) co_return std::unexpected(zev_common::io_error(ec));
    if (n == 0) co_return zev_common::fail(ErrorKind::Other, std::string(kWriteZero));
  }
  co_return Status{};
}

asio::awaitable<Status> ipc_send(IpcConnection& connection, const Data& message) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // Encoded into storage kept from the last message: a long message would
  // otherwise allocate, and fault in, fresh memory each time it is sent.
  std::string& text = connection.encoded_;
  text.clear();
  write_data(message, text);
  auto& out = connection.write_buffer_;
  const auto keep_storage = [&] {
    if (text.capacity() > IpcConnection::kMaxKeptEncodeCapacity) text = std::string();
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (!out.empty()) {
    // What an abandoned send left goes out first, and this frame behind it.
    auto queued = connection.codec_.encode_frame(std::span(bytes, text.size()), out);
    keep_storage();
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    co_return co_await connection.flush();
  }
  if (auto header = connection.codec_.encode_header(text.size(), out); !header) {
    keep_storage();
    co_return std::unexpected(std::move(header.error()));
  }
  // The header and the text go out in one gathered write: copying the text
  // behind the header first would cost a pass over every message. Whatever
  // the socket does not take now waits in the buffer for the flush (or for
  // the next send, when this one is abandoned).
  boost::system::error_code ec;
  std::size_t n = 0;
  if (abandoned(co_await asio::this_coro::cancellation_state)) {
    ec = asio::error::operation_aborted;
  } else {
    const std::array<asio::const_buffer, 2> parts{asio::buffer(out.data(), out.size()), asio::buffer(text)};
    std::tie(ec, n) = co_await connection.socket_.async_write_some(parts, kNoThrow);
  }
  const std::size_t header_size = out.size();
  if (n >= header_size) {
    out.clear();
    out.append(std::span(bytes + (n - header_size), text.size() - (n - header_size)));
  } else {
    out.advance(n);
    out.append(std::span(bytes, text.size()));
  }
  keep_storage();
  if (ec) co_return std::unexpected(zev_common::io_error(ec));
  if (n == 0) co_return zev_common::fail(ErrorKind::Other, std::string(kWriteZero));
  co_return co_await connection.flush();
}

asio::awaitable<IpcReceive> ipc_next(IpcConnection& connection) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto& in = connection.read_buffer_;
  while (true) {
    if (connection.ended_) co_return zev_common::fail(ErrorKind::ConnectionReset, std::string(kResetByPeer));
    auto decoded = connection.codec_.decode_frame(in);
    if (!decoded) {
      connection.ended_ = true;
      co_return std::unexpected(std::move(decoded.error()));
    }
    if (auto* frame = std::get_if<zev_common::ByteBuffer>(&*decoded)) {
      auto message = decode_data(frame->view());
      if (!message) co_return std::optional<Data>{};
      co_return std::optional<Data>(std::move(*message));
    }
    if (abandoned(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(aborted_error());
    // A frame that has begun must end in time: a peer that stops inside one
    // would keep its buffer for as long as it liked.
    std::optional<std::chrono::steady_clock::time_point> frame_ends;
    if (connection.frame_deadline_ && (!in.empty() || connection.codec_.awaiting_body())) {
      const auto now = std::chrono::steady_clock::now();
      if (!connection.frame_started_) connection.frame_started_ = now;
      frame_ends = *connection.frame_started_ + *connection.frame_deadline_;
      if (now >= *frame_ends) {
        connection.ended_ = true;
        co_return zev_common::fail(ErrorKind::TimedOut, "a frame was not finished in time");
      }
    } else {
      connection.frame_started_.reset();
    }
    // The whole allocation when the frames split off it are gone, rather than
    // what lies behind the last of them: a message as long as the last then
    // comes in one read instead of its first few kilobytes and the rest.
    const std::size_t room =
        std::max({in.free_capacity(), IpcConnection::kBufferCapacity / 2, in.block_capacity() - in.size()});
    uint8_t* into = in.prepare(room);
    boost::system::error_code ec;
    std::size_t n = 0;
    if (frame_ends) {
      using namespace asio::experimental::awaitable_operators;
      asio::steady_timer deadline(co_await asio::this_coro::executor);
      deadline.expires_at(*frame_ends);
      auto first = co_await (connection.socket_.async_read_some(asio::buffer(into, room), kNoThrow) ||
                             deadline.async_wait(kNoThrow));
      if (first.index() == 1) continue;  // the check above ends the connection
      std::tie(ec, n) = std::get<0>(first);
    } else {
      std::tie(ec, n) = co_await connection.socket_.async_read_some(asio::buffer(into, room), kNoThrow);
    }
    in.commit(n);
    if (ec == asio::error::eof) {
      connection.ended_ = true;
      if (in.empty() && !connection.codec_.awaiting_body()) {
        co_return zev_common::fail(ErrorKind::ConnectionReset, std::string(kResetByPeer));
      }
      co_return zev_common::fail(ErrorKind::UnexpectedEof, "the stream ended inside a frame");
    }
    if (ec == asio::error::operation_aborted) co_return std::unexpected(aborted_error());
    if (ec) {
      connection.ended_ = true;
      co_return std::unexpected(zev_common::io_error(ec));
    }
  }
}

asio::awaitable<IpcReceive> ipc_next_timeout(IpcConnection& connection, uint64_t timeout_ms) {
  co_return co_await zev_common::timeout_ms(timeout_ms, ipc_next(connection));
}

}  // namespace ipc
