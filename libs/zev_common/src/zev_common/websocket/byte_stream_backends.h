#pragma once
// The roads under a WebSocket connection: a TCP socket, TLS over another
// road, and a proxy tunnel.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <string>

#include "zev_common/byte_buffer.h"
#include "zev_common/result.h"
#include "zev_common/tcp/framed_stream.h"
#include "zev_common/websocket/byte_stream.h"

namespace zev_common {

std::unique_ptr<ByteStreamBackend> tcp_backend(tcp::socket socket);

// A proxy tunnel: `already_read` holds bytes that arrived behind the proxy's
// reply and are read first. With `flush_before_read`, every read first
// settles what was written: a write that failed makes the read fail with its
// error instead of waiting for data that cannot come.
std::unique_ptr<ByteStreamBackend> tunnel_backend(const asio::any_io_executor& executor,
                                                  std::unique_ptr<ByteTransport> transport,
                                                  ByteBuffer already_read, tcp::endpoint local_addr,
                                                  bool flush_before_read);

class TlsBackend final : public ByteStreamBackend {
 public:
  TlsBackend(ByteStream inner, std::shared_ptr<asio::ssl::context> context);
  ~TlsBackend() override;
  // Sends `server_name` as SNI (unless it is an IP address) and, when the
  // context verifies, checks the certificate against it. A refused
  // certificate is named in the error.
  asio::awaitable<Status> handshake(const std::string& server_name);

  void async_read_some(asio::mutable_buffer into, IoHandler handler) override;
  void async_write_some(GatherBuffers from, IoHandler handler) override;
  tcp::endpoint local_endpoint() const override;
  void close() override;

 private:
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<ByteStream> stream_;
};

}  // namespace zev_common
