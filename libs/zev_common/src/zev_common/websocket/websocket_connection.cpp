/*
 * Turns a WebSocket URL into the parts of an upgrade request and runs the client's opening
 * handshake over a road that is already connected. The request is made first; its scheme then
 * decides whether TLS is laid over the road, and its host, Host header and resource feed the two
 * handshakes. The proxy path opens a tunnel, wraps it as a road and joins the same handshake, so
 * what happens above the road does not depend on how it was reached. Failures come back as values.
 */
#include "zev_common/websocket/websocket_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

#include "zev_common/bytes_codec.h"
#include "zev_common/proxy/proxy.h"
#include "zev_common/proxy/proxy_connect.h"
#include "zev_common/websocket/byte_stream_backends.h"
#include "zev_common/websocket/websocket_url.h"

namespace zev_common {
namespace {

namespace beast = boost::beast;
namespace beast_ws = boost::beast::websocket;

// Bytes masked and written per write call: big messages go out in few
// system calls, small ones in one.
constexpr size_t kWriteChunk = 256 * 1024;

// The cast to unsigned char matters: tolower is undefined for a negative char.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The client's options: no header beyond the handshake's own, and a bound
// on what one message may make us hold, the same as a frame on TCP.
void configure(WsConnection& ws) {
  ws.set_option(beast_ws::stream_base::decorator(
      [](beast_ws::request_type& request) { request.erase(beast::http::field::user_agent); }));
  ws.read_message_max(websocket_settings().max_message_bytes);
  // These three settings shape messages written through this layer; WebSocketStream frames and
  // masks its messages itself and writes them to the road below.
  ws.write_buffer_bytes(kWriteChunk);
  ws.auto_fragment(false);
  ws.binary(true);
}

WsError handshake_error(const boost::system::error_code& ec, const beast_ws::response_type& response) {
  // A declined upgrade is the case where the server's reply was read whole, so its status can be
  // reported. A 302 without a reason phrase becomes "HTTP error: 302 Found".
  if (ec == beast_ws::error::upgrade_declined) {
    const unsigned status = response.result_int();
    std::string message = "HTTP error: " + std::to_string(status);
    const auto reason = response.reason().empty() ? beast::http::obsolete_reason(response.result()) : response.reason();
    if (!reason.empty()) message += " " + std::string(reason.data(), reason.size());
    return {WsErrorKind::Http, std::move(message), status};
  }
  // A connection closed before the reply arrives as end_of_stream, which belongs to the HTTP
  // category and so is tested by itself.
  if (ec == beast::http::error::end_of_stream || ec.category() == boost::system::system_category() ||
      ec.category() == asio::error::get_misc_category())
    return {WsErrorKind::Io, "IO error: " + ec.message()};
  return {WsErrorKind::Protocol, "WebSocket protocol error: " + ec.message()};
}

}  // namespace

std::string WsError::debug() const {
  // Indexed by the enum's value: a new WsErrorKind needs its name at the same position, or the
  // lookup reads the wrong entry or past the end.
  static constexpr const char* kNames[] = {"Url", "Tls", "Io", "Http", "Protocol"};
  const char* name = kNames[static_cast<int>(kind)];
  if (kind == WsErrorKind::Http) return std::string(name) + "(" + std::to_string(http_status) + ")";
  return std::string(name) + "(\"" + message + "\")";
}

// Any scheme passes here; websocket_client_handshake is what refuses one other than ws or wss.
Result<WsRequest> make_ws_request(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail(ErrorKind::Other, "URL error: " + parsed.error().message());
  const auto& u = *parsed;
  if (!u.has_authority() || u.encoded_host().empty()) return fail(ErrorKind::Other, "URL error: no host name in the URL");
  WsRequest request;
  request.scheme = lower_ascii(u.scheme());
  request.target_host = std::string(u.encoded_host());
  request.host = request.target_host;
  // "[::1]" becomes "::1" for name resolution and the TLS server name, while target_host keeps the
  // brackets so that ":port" can follow it.
  if (u.host_type() == boost::urls::host_type::ipv6) request.host = request.host.substr(1, request.host.size() - 2);
  request.host_header = std::string(u.encoded_host_and_port());
  if (u.has_port()) {
    const std::string_view port = u.port();
    if (port.empty()) {
      request.host_header = request.target_host;
    } else {
      // port_number() gives 0 for a value beyond 16 bits, so 70000 is refused here, while "0" or
      // "000" really means zero and passes.
      if (u.port_number() == 0 && port.find_first_not_of('0') != std::string_view::npos)
        return fail(ErrorKind::Other, "URL error: invalid port " + std::string(port));
      request.port = u.port_number();
    }
  }
  request.resource = std::string(u.encoded_target());
  if (request.resource.empty()) request.resource = "/";
  return request;
}

asio::awaitable<std::expected<WsConnected, WsError>> websocket_client_handshake(ByteStream road, const WsRequest& request,
                                                                                const TlsConnector& connector) {
  const bool secure = request.scheme == "wss";
  if (!secure && request.scheme != "ws")
    co_return std::unexpected(WsError{WsErrorKind::Url, "URL error: unsupported URL scheme " + request.scheme});
  // Taken before the move, since the stream that wraps the TLS layer needs the same executor.
  const auto executor = road.get_executor();
  ByteStream stream = std::move(road);
  if (secure) {
    if (connector.kind == TlsConnector::Kind::Plain)
      co_return std::unexpected(WsError{WsErrorKind::Url, "URL error: TLS support is not available for wss:// URLs"});
    auto tls = std::make_unique<TlsBackend>(std::move(stream), connector.context);
    // TLS must be finished before the WebSocket layer gets the stream, because the upgrade request
    // is the first data sent through it.
    if (auto done = co_await tls->handshake(request.host); !done)
      co_return std::unexpected(WsError{WsErrorKind::Tls, "TLS error: " + done.error().message});
    stream = ByteStream(executor, std::move(tls));
  }
  auto ws = std::make_unique<WsConnection>(std::move(stream));
  // Has to precede the handshake: the decorator edits the upgrade request while it is being built.
  configure(*ws);
  beast_ws::response_type response;
  auto [ec] = co_await ws->async_handshake(response, request.host_header, request.resource,
                                           asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(handshake_error(ec, response));
  co_return ws;
}

bool needs_flush_before_read(std::string_view url, TlsType tls_type, std::string_view proxy_url) {
  if (url.size() < 6 || !url.starts_with("wss://")) return false;
  if (tls_type != TlsType::Platform) return false;
  auto parsed = boost::urls::parse_uri(proxy_url);
  if (!parsed) return false;
  const std::string scheme = lower_ascii(parsed->scheme());
  return scheme == "http" || scheme == "https";
}

asio::awaitable<ViaProxyOutcome> connect_websocket_via_proxy(const WsRequest& request, const std::string& target,
                                                             const std::optional<tcp::endpoint>& local,
                                                             const config::Socks5Server& proxy_setting,
                                                             uint64_t ms_timeout, const std::string& url,
                                                             TlsType tls_type, TlsConnector connector) {
  // The time-out is handed to this step alone; the tunnel and the handshake are bounded by the
  // timer the caller runs around the whole attempt.
  auto proxy = co_await proxy_from_settings(proxy_setting, ms_timeout);
  if (!proxy) co_return std::unexpected(proxy.error().to_error());
  auto tunnel = co_await open_proxy_tunnel(*proxy, target, local);
  if (!tunnel) co_return std::unexpected(tunnel.error());
  const auto executor = co_await asio::this_coro::executor;
  const bool adapt = needs_flush_before_read(url, tls_type, proxy_setting.proxy);
  // Bytes read past the proxy's reply already belong to the server's stream, so they move into the
  // road along with the transport; without them the next handshake would miss its beginning.
  ByteStream road(executor, tunnel_backend(executor, std::move(tunnel->tunnel.transport),
                                           std::move(tunnel->tunnel.already_read), tunnel->local_addr, adapt));
  auto connected = co_await websocket_client_handshake(std::move(road), request, connector);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  co_return std::move(*connected);
}

}  // namespace zev_common
