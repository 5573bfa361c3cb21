#pragma once
// Outgoing TCP connections through the configured proxy: HTTP CONNECT, HTTP
// CONNECT over TLS and SOCKS5 tunnels, each ending in a framed stream.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <optional>
#include <string>

#include "zev_common/proxy/proxy.h"
#include "zev_common/tcp/framed_stream.h"

namespace zev_common {

// TLS over a connected TCP socket as the transport of a framed stream.
class TlsTransport final : public ByteTransport {
 public:
  TlsTransport(tcp::socket socket, std::shared_ptr<asio::ssl::context> context);
  ~TlsTransport() override;
  // Sends `server_name` as SNI (unless it is an IP address) and, when the
  // context verifies, checks the certificate against it. A failed check
  // names why the certificate was refused.
  asio::awaitable<Status> handshake(const std::string& server_name);
  asio::awaitable<IoOutcome> read_some(asio::mutable_buffer into) override;
  asio::awaitable<IoOutcome> write_some(std::span<const asio::const_buffer> from) override;
  void close() override;

 private:
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<tcp::socket> stream_;
};

// An established tunnel: its transport and the bytes that already arrived
// through it behind the proxy's reply.
struct Tunnel {
  std::unique_ptr<ByteTransport> transport;
  ByteBuffer already_read;
};

// The maximum length of a CONNECT reply and the number of its header lines.
inline constexpr size_t kMaxConnectReplyLength = 4096;
inline constexpr size_t kMaxConnectReplyHeaders = 16;

// A tunnel through `proxy` to `target` and the local address of the
// connection to the proxy server.
struct ProxyTunnel {
  Tunnel tunnel;
  tcp::endpoint local_addr;
};

// Connects to the proxy server from `local` (or the unspecified address of
// its family) and builds the tunnel its kind speaks, every step within the
// proxy's time-out.
asio::awaitable<Result<ProxyTunnel>> open_proxy_tunnel(const Proxy& proxy, std::string target,
                                                       std::optional<tcp::endpoint> local);

// A TCP connection to the proxy server from `local`, within the proxy's time-out.
// Its errors name the proxy as host:port.
asio::awaitable<Result<tcp::socket>> connect_proxy_server(const Proxy& proxy, tcp::endpoint proxy_addr,
                                                          tcp::endpoint local);

// Asks the proxy behind `transport` to connect to `target`; on a 200 reply
// returns the bytes read past the reply.
asio::awaitable<ProxyResult<ByteBuffer>> http_connect(ByteTransport& transport, const Proxy& proxy,
                                                      const ProxyTarget& target);

// The SOCKS5 handshake (with username and password when the proxy has them)
// asking the proxy behind `transport` to connect to `target`.
asio::awaitable<Result<void>> socks5_connect(ByteTransport& transport, const Proxy& proxy,
                                             const ProxyTarget& target);

// An HTTPS proxy tunnel with the Builtin TLS; on failure falls back as the
// remembered choice and the accept flag allow. `accept_invalid` unset means
// nothing is remembered and the insecure fall-back is allowed.
asio::awaitable<Result<Tunnel>> connect_https_proxy_builtin(std::optional<tcp::socket> socket, tcp::endpoint local,
                                                            tcp::endpoint proxy_addr, const Proxy& proxy,
                                                            std::string proxy_url, ProxyTarget target,
                                                            std::optional<bool> accept_invalid, bool type_remembered);

// An HTTPS proxy tunnel with the Platform TLS; no fall-back.
asio::awaitable<Result<Tunnel>> connect_https_proxy_platform(tcp::socket socket, const Proxy& proxy,
                                                             std::string proxy_url, ProxyTarget target,
                                                             bool accept_invalid);

}  // namespace zev_common
