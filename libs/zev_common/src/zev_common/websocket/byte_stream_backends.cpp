/*
 * Implements the roads behind ByteStream: a plain TCP socket, a proxy tunnel driven by coroutines,
 * and TLS over another ByteStream. Each backend turns a handler-based read or write into one
 * operation on its transport, which may move fewer bytes than offered. TLS nests: its traffic
 * passes through the inner stream and that stream's own backend, and so do close and the local
 * address. The TLS handshake has to succeed before data is read or written. Destroying a backend
 * closes its connection.
 */
#include "zev_common/websocket/byte_stream_backends.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>

namespace zev_common {
namespace {

class TcpBackend final : public ByteStreamBackend {
 public:
  explicit TcpBackend(tcp::socket socket) : socket_(std::move(socket)) {}
  ~TcpBackend() override { close(); }
  void async_read_some(asio::mutable_buffer into, IoHandler handler) override {
    socket_.async_read_some(into, std::move(handler));
  }
  void async_write_some(GatherBuffers from, IoHandler handler) override {
    socket_.async_write_some(from, std::move(handler));
  }
  tcp::endpoint local_endpoint() const override {
    // A socket that is already closed yields a default endpoint instead of an exception.
    boost::system::error_code ignored;
    return socket_.local_endpoint(ignored);
  }
  void close() override {
    // Closing twice is harmless, which matters because the destructor closes again after an
    // explicit close.
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
};

// Shared with the operations in flight, which may outlive the backend by
// the time it takes them to finish aborted.
struct TunnelState {
  std::unique_ptr<ByteTransport> transport;
  // The latest write failure, kept for later reads; a write that succeeds afterwards does not
  // clear it.
  boost::system::error_code write_error;
};

// Takes the state by value, so the coroutine frame keeps the transport alive even if the backend
// is destroyed during the read.
asio::awaitable<IoOutcome> tunnel_read(std::shared_ptr<TunnelState> state, asio::mutable_buffer into) {
  co_return co_await state->transport->read_some(into);
}

asio::awaitable<IoOutcome> tunnel_write(std::shared_ptr<TunnelState> state, GatherBuffers from) {
  // The span points into `from`, which lives in this coroutine's frame and so stays valid until
  // the write is done.
  auto outcome = co_await state->transport->write_some(std::span<const asio::const_buffer>(from.parts.data(), from.count));
  if (outcome.ec) state->write_error = outcome.ec;
  co_return outcome;
}

// The caller's handler as the completion of a tunnel coroutine; cancelling
// the caller's operation cancels the coroutine.
auto completion(IoHandler handler) {
  // Fetched before the handler is moved into the lambda. The lambda has no cancellation slot of
  // its own, so without the binding a cancel would never reach the coroutine.
  auto slot = asio::get_associated_cancellation_slot(handler);
  return asio::bind_cancellation_slot(slot, [handler = std::move(handler)](std::exception_ptr, IoOutcome outcome) mutable {
    std::move(handler)(outcome.ec, outcome.bytes);
  });
}

class TunnelBackend final : public ByteStreamBackend {
 public:
  TunnelBackend(asio::any_io_executor executor, std::unique_ptr<ByteTransport> transport, ByteBuffer already_read,
                tcp::endpoint local_addr, bool flush_before_read)
      : executor_(std::move(executor)),
        state_(std::make_shared<TunnelState>(TunnelState{std::move(transport), {}})),
        already_read_(std::move(already_read)),
        local_addr_(local_addr),
        flush_before_read_(flush_before_read) {}
  // Only closes the transport; it is destroyed when the last coroutine sharing the state lets go
  // of it.
  ~TunnelBackend() override { close(); }

  void async_read_some(asio::mutable_buffer into, IoHandler handler) override {
    // Bytes handed in at construction come before anything from the transport, which keeps the
    // stream in order. With 10 such bytes and reads of 4, the reads return 4, 4 and 2, and the
    // next one goes to the transport. A short read is not topped up.
    if (!already_read_.empty()) {
      const size_t n = std::min(into.size(), already_read_.size());
      std::memcpy(into.data(), already_read_.data(), n);
      already_read_.advance(n);
      finish(std::move(handler), {}, n);
      return;
    }
    // With this flag a failed write also fails the reads after it, without touching the transport.
    // The check comes after the leftover bytes, so those are still delivered.
    if (flush_before_read_ && state_->write_error) {
      finish(std::move(handler), state_->write_error, 0);
      return;
    }
    asio::co_spawn(executor_, tunnel_read(state_, into), completion(std::move(handler)));
  }

  void async_write_some(GatherBuffers from, IoHandler handler) override {
    asio::co_spawn(executor_, tunnel_write(state_, from), completion(std::move(handler)));
  }

  tcp::endpoint local_endpoint() const override { return local_addr_; }
  void close() override { state_->transport->close(); }

 private:
  void finish(IoHandler handler, boost::system::error_code ec, size_t n) {
    // Posted because an asio handler must not run inside the call that started the operation; a
    // caller that reads in a loop would otherwise recurse.
    asio::post(executor_, [handler = std::move(handler), ec, n]() mutable { std::move(handler)(ec, n); });
  }

  asio::any_io_executor executor_;
  std::shared_ptr<TunnelState> state_;
  ByteBuffer already_read_;
  tcp::endpoint local_addr_;
  bool flush_before_read_;
};

}  // namespace

std::unique_ptr<ByteStreamBackend> tcp_backend(tcp::socket socket) {
  return std::make_unique<TcpBackend>(std::move(socket));
}

std::unique_ptr<ByteStreamBackend> tunnel_backend(const asio::any_io_executor& executor,
                                                  std::unique_ptr<ByteTransport> transport,
                                                  ByteBuffer already_read, tcp::endpoint local_addr,
                                                  bool flush_before_read) {
  return std::make_unique<TunnelBackend>(executor, std::move(transport), std::move(already_read), local_addr,
                                         flush_before_read);
}

TlsBackend::TlsBackend(ByteStream inner, std::shared_ptr<asio::ssl::context> context)
    : context_(std::move(context)), stream_(std::move(inner), *context_) {}

TlsBackend::~TlsBackend() { close(); }

asio::awaitable<Status> TlsBackend::handshake(const std::string& server_name) {
  SSL* ssl = stream_.native_handle();
  boost::system::error_code ec;
  (void)asio::ip::make_address(server_name, ec);
  // A parse error means the name is not an IP address. Only host names are sent as SNI, since TLS
  // does not allow address literals there.
  if (ec) SSL_set_tlsext_host_name(ssl, server_name.c_str());
  // Name matching is part of certificate verification, so it is set only when the context
  // verifies. It has to be in place before the handshake, when OpenSSL applies it.
  if (SSL_CTX_get_verify_mode(context_->native_handle()) != SSL_VERIFY_NONE &&
      SSL_set1_host(ssl, server_name.c_str()) != 1)
    co_return fail(ErrorKind::InvalidInput, "invalid server name for TLS: " + server_name);
  auto [error] = co_await stream_.async_handshake(asio::ssl::stream_base::client,
                                                  asio::as_tuple(asio::use_awaitable));
  if (!error) co_return Status{};
  Error failure = io_error(error);
  failure.message = error.message();
  // A failed verification adds its reason, so the message can end in ": certificate has expired".
  // When the verdict is X509_V_OK the handshake failed for another cause and the text stays as it
  // is.
  const long verdict = SSL_get_verify_result(ssl);
  if (verdict != X509_V_OK) failure.message += ": " + std::string(X509_verify_cert_error_string(verdict));
  co_return std::unexpected(std::move(failure));
}

void TlsBackend::async_read_some(asio::mutable_buffer into, IoHandler handler) {
  // The wrapping lambda would hide the handler's cancellation slot, so it is bound again. The
  // write passes its handler on unwrapped and needs no such step.
  auto slot = asio::get_associated_cancellation_slot(handler);
  stream_.async_read_some(into, asio::bind_cancellation_slot(slot, [handler = std::move(handler)](
                                                                       boost::system::error_code ec, size_t n) mutable {
    // A peer that closes without its TLS goodbye still ends the stream.
    if (ec == asio::ssl::error::stream_truncated) ec = asio::error::eof;
    std::move(handler)(ec, n);
  }));
}

void TlsBackend::async_write_some(GatherBuffers from, IoHandler handler) {
  stream_.async_write_some(from, std::move(handler));
}

tcp::endpoint TlsBackend::local_endpoint() const {
  return const_cast<asio::ssl::stream<ByteStream>&>(stream_).next_layer().local_endpoint();
}

// Closes the inner stream directly, with no TLS shutdown exchange, so it does not wait for the
// peer; operations still pending finish aborted.
void TlsBackend::close() { stream_.next_layer().close(); }

}  // namespace zev_common
