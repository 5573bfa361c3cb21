#pragma once
// The WebSocket client's side of one connect attempt: the opening-handshake
// request, the TLS connector, the handshake over a connected road, and the
// road through a proxy.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zev_common/config/config2.h"
#include "zev_common/result.h"
#include "zev_common/tcp/framed_stream.h"
#include "zev_common/tls/tls_choice.h"
#include "zev_common/websocket/byte_stream.h"

namespace zev_common {

using WsConnection = boost::beast::websocket::stream<ByteStream>;

// An error of the WebSocket client, its kind kept so that the attempt chain
// can tell a refused upgrade from a failed TLS handshake.
enum class WsErrorKind { Url, Tls, Io, Http, Protocol };

struct WsError {
  WsErrorKind kind = WsErrorKind::Io;
  std::string message;
  unsigned http_status = 0;  // set for WsErrorKind::Http

  // The kind's name with the details, as logs name the error.
  std::string debug() const;
};

// The opening-handshake request of a ws:// or wss:// URL. The client adds
// the upgrade headers and a fresh key when it sends it.
struct WsRequest {
  std::string scheme;       // lower case, as the URL has it
  std::string host;         // the URL's host; an IPv6 address without brackets
  std::string host_header;  // the authority without user information (an IPv6 host in brackets)
  std::string target_host;  // the host for a proxy: an IPv6 address in brackets
  std::optional<uint16_t> port;
  std::string resource;  // path and query, "/" at least
};

// Fails with the client's text for a URL that no request can be made from.
Result<WsRequest> make_ws_request(std::string_view url);

// How the client sets up TLS for a wss:// URL.
struct TlsConnector {
  enum class Kind {
    Plain,    // no TLS at all: a wss:// URL fails
    Context,  // the given configuration
  };
  Kind kind = Kind::Plain;
  std::shared_ptr<boost::asio::ssl::context> context;
};

using WsConnected = std::unique_ptr<WsConnection>;

// TLS (for wss://) and the opening handshake over the connected `road`.
asio::awaitable<std::expected<WsConnected, WsError>> websocket_client_handshake(ByteStream road, const WsRequest& request,
                                                                                const TlsConnector& connector);

// Whether a tunnel gets the flush-before-read adapter: the system's TLS runs
// a wss:// URL through an HTTP or HTTPS proxy.
bool needs_flush_before_read(std::string_view url, TlsType tls_type, std::string_view proxy_url);

// A proxy-level error (Error) ends the whole connect; a WebSocket-level one
// (WsError) lets the caller fall back to another TLS choice.
using ViaProxyOutcome = std::expected<WsConnected, std::variant<Error, WsError>>;

// Tunnels through the configured proxy to `target` ("host:port") and runs the
// client handshake over the tunnel.
asio::awaitable<ViaProxyOutcome> connect_websocket_via_proxy(const WsRequest& request, const std::string& target,
                                                             const std::optional<tcp::endpoint>& local,
                                                             const config::Socks5Server& proxy, uint64_t ms_timeout,
                                                             const std::string& url, TlsType tls_type,
                                                             TlsConnector connector);

}  // namespace zev_common
