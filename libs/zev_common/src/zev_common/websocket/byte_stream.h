#pragma once
// One stream type for the WebSocket client over every road a connection can
// take: a TCP socket, TLS over a stream, or a proxy tunnel. The client and
// its TLS layer see an ordinary asynchronous stream; the road is chosen at
// run time behind it.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <deque>
#include <memory>
#include <utility>

namespace zev_common {

namespace asio = boost::asio;

// At most this many buffers of a gather write go out in one call; the
// callers write in a loop until everything is written.
inline constexpr size_t kMaxGatherBuffers = 8;

struct GatherBuffers {
  std::array<asio::const_buffer, kMaxGatherBuffers> parts{};
  size_t count = 0;
  const asio::const_buffer* begin() const { return parts.data(); }
  const asio::const_buffer* end() const { return parts.data() + count; }
  size_t size() const {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += parts[i].size();
    return total;
  }
};

using IoHandler = asio::any_completion_handler<void(boost::system::error_code, size_t)>;

class ByteStreamBackend {
 public:
  virtual ~ByteStreamBackend() = default;
  // `into` is not empty; its memory stays valid until the handler runs.
  virtual void async_read_some(asio::mutable_buffer into, IoHandler handler) = 0;
  // `from` holds at least one byte.
  virtual void async_write_some(GatherBuffers from, IoHandler handler) = 0;
  // The local end of the TCP connection underneath.
  virtual asio::ip::tcp::endpoint local_endpoint() const = 0;
  // Closes the connection underneath; pending operations finish aborted.
  virtual void close() = 0;
};

// The writing side of a stream that the WebSocket layer (its handshake, its
// answers to pings, its close) shares with a client writing one frame in
// several parts: while the client holds it, the layer's writes wait, so that
// nothing lands between the parts of a frame; the client in turn waits for
// the layer's writes on their way, each of which may go out in parts too.
struct WriteSide {
  explicit WriteSide(asio::any_io_executor executor) : executor(std::move(executor)) {}
  asio::any_io_executor executor;
  bool held = false;
  size_t in_flight = 0;  // the layer's writes on their way
  std::deque<std::pair<GatherBuffers, IoHandler>> queued;  // the layer's writes waiting for the holder
  std::deque<asio::any_completion_handler<void()>> holders;  // waiting to hold

  // Hands the side to the next waiting holder once nothing else writes.
  void hand_over() {
    if (held || in_flight > 0 || holders.empty()) return;
    held = true;
    auto next = std::move(holders.front());
    holders.pop_front();
    asio::post(executor, [next = std::move(next)]() mutable { std::move(next)(); });
  }
};

class ByteStream {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = ByteStream;

  ByteStream(executor_type executor, std::unique_ptr<ByteStreamBackend> backend)
      : executor_(std::move(executor)), backend_(std::move(backend)), side_(std::make_shared<WriteSide>(executor_)) {}
  ByteStream(ByteStream&&) noexcept = default;
  ByteStream& operator=(ByteStream&&) noexcept = default;

  executor_type get_executor() const noexcept { return executor_; }
  lowest_layer_type& lowest_layer() { return *this; }
  asio::ip::tcp::endpoint local_endpoint() const { return backend_->local_endpoint(); }
  void close() {
    if (backend_) backend_->close();
  }

  template <typename MutableBufferSequence, typename Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    asio::mutable_buffer first;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      if (asio::mutable_buffer(*it).size() != 0) {
        first = *it;
        break;
      }
    }
    return asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [](auto handler, ByteStream* self, asio::mutable_buffer into) {
          if (into.size() == 0) {
            self->complete_now(IoHandler(std::move(handler)));
            return;
          }
          self->backend_->async_read_some(into, IoHandler(std::move(handler)));
        },
        token, this, first);
  }

  template <typename ConstBufferSequence, typename Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    GatherBuffers from;
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != asio::buffer_sequence_end(buffers) && from.count < kMaxGatherBuffers; ++it) {
      asio::const_buffer part(*it);
      if (part.size() != 0) from.parts[from.count++] = part;
    }
    return asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [](auto handler, ByteStream* self, GatherBuffers parts) {
          if (parts.count == 0) {
            self->complete_now(IoHandler(std::move(handler)));
            return;
          }
          if (self->side_->held || !self->side_->holders.empty()) {
            self->side_->queued.emplace_back(parts, IoHandler(std::move(handler)));
            return;
          }
          self->start_write(parts, IoHandler(std::move(handler)));
        },
        token, this, from);
  }

  // Resumes once this caller alone writes, until release_writes(); the
  // caller writes with async_write_held meanwhile.
  // The stream outlives its holder, so a plain pointer to its side will do
  // (and leaves nothing to destroy in the awaited expression).
  asio::awaitable<void> hold_writes() {
    WriteSide* side = side_.get();
    if (side->held || side->in_flight > 0 || !side->holders.empty()) {
      // Handed over with `held` already set.
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
          [side](auto handler) { side->holders.emplace_back(std::move(handler)); }, asio::use_awaitable);
    } else {
      side->held = true;
    }
  }

  template <typename Token>
  auto async_write_held(GatherBuffers from, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [](auto handler, ByteStream* self, GatherBuffers parts) {
          self->backend_->async_write_some(parts, IoHandler(std::move(handler)));
        },
        token, this, from);
  }

  // The layer's writes that waited go out first, then the next holder's.
  void release_writes() {
    side_->held = false;
    auto waiting = std::move(side_->queued);
    side_->queued.clear();
    for (auto& [parts, handler] : waiting) start_write(parts, std::move(handler));
    side_->hand_over();
  }

 private:
  void start_write(GatherBuffers parts, IoHandler handler) {
    ++side_->in_flight;
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto executor = asio::get_associated_executor(handler, executor_);
    backend_->async_write_some(
        parts, IoHandler(asio::bind_executor(
                   executor, asio::bind_cancellation_slot(slot, [side = side_, handler = std::move(handler)](
                                                                    boost::system::error_code ec, size_t n) mutable {
                     // A write that goes out in parts asks for its next part from
                     // inside the handler, before the side can change hands.
                     std::move(handler)(ec, n);
                     --side->in_flight;
                     side->hand_over();
                   }))));
  }

  void complete_now(IoHandler handler) {
    asio::post(executor_, [handler = std::move(handler)]() mutable {
      std::move(handler)(boost::system::error_code{}, 0);
    });
  }

  executor_type executor_;
  std::unique_ptr<ByteStreamBackend> backend_;
  std::shared_ptr<WriteSide> side_;
};

// How the WebSocket client closes the connection underneath when it gives up on it.
inline void beast_close_socket(ByteStream& stream) { stream.close(); }

// Closing a WebSocket connection ends the connection underneath; the
// WebSocket close handshake has already run by then.
inline void teardown(boost::beast::role_type, ByteStream& stream, boost::system::error_code& ec) {
  stream.close();
  ec = {};
}

template <typename TeardownHandler>
void async_teardown(boost::beast::role_type, ByteStream& stream, TeardownHandler&& handler) {
  stream.close();
  asio::post(stream.get_executor(),
             [handler = std::forward<TeardownHandler>(handler)]() mutable { std::move(handler)(boost::system::error_code{}); });
}

}  // namespace zev_common
