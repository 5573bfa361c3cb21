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

#include <array>
#include <memory>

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

class ByteStream {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = ByteStream;

  ByteStream(executor_type executor, std::unique_ptr<ByteStreamBackend> backend)
      : executor_(std::move(executor)), backend_(std::move(backend)) {}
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
          self->backend_->async_write_some(parts, IoHandler(std::move(handler)));
        },
        token, this, from);
  }

 private:
  void complete_now(IoHandler handler) {
    asio::post(executor_, [handler = std::move(handler)]() mutable {
      std::move(handler)(boost::system::error_code{}, 0);
    });
  }

  executor_type executor_;
  std::unique_ptr<ByteStreamBackend> backend_;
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
