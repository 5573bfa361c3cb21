#include "zev_common/socket_client/socket_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <regex>

#include "zev_common/config/options.h"
#include "zev_common/proxy/proxy_connect.h"
#include "zev_common/webrtc/webrtc_setup.h"
#include "zev_common/websocket/websocket_url.h"

namespace zev_common {
namespace {

bool is_ipv6_literal_or_bracketed_with_port(std::string_view host) {
  // Needs a hex group at both ends, so "fe80::1" and "[fe80::1]:80" match, while "::1" and
  // "fe80::1%eth0" do not and are kept unchanged by host_with_port.
  static const std::regex pattern(
      R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)");
  return std::regex_match(host.begin(), host.end(), pattern);
}

}  // namespace

std::string host_with_port(std::string_view host, int32_t port) {
  if (is_ipv6_literal_or_bracketed_with_port(host)) {
    if (host.starts_with('[')) return std::string(host);
    // With port 80, "2001:db8::1" becomes "[2001:db8::1]:80"; without brackets the port would read
    // as one more group.
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  if (host.find(':') != std::string_view::npos) return std::string(host);
  return std::string(host) + ":" + std::to_string(port);
}

asio::awaitable<Result<Stream>> connect_tcp(std::string target, uint64_t timeout_ms) {
  std::string text = std::move(target);
  if (text.size() >= 9 && text.starts_with("webrtc://")) {
    // Moving text is fine here because this branch always returns before the later uses.
    auto webrtc = co_await webrtc_stream_connect(std::move(text), timeout_ms, false);
    if (!webrtc) co_return std::unexpected(webrtc.error());
    co_return Stream(std::move(*webrtc));
  }
  if (const std::string url = websocket_url(text); url.starts_with("ws://") || url.starts_with("wss://")) {
    auto websocket = co_await connect_websocket(url, std::nullopt, timeout_ms);
    if (!websocket) co_return std::unexpected(websocket.error());
    co_return Stream(std::move(*websocket));
  }
  co_return co_await connect_via_proxy(std::move(text), std::nullopt, timeout_ms);
}

asio::awaitable<Result<Stream>> connect_via_proxy(std::string target, std::optional<tcp::endpoint> local,
                                                  uint64_t ms_timeout) {
  auto settings = config::get_socks();
  if (!settings) {
    auto direct = co_await framed_stream_connect(std::move(target), local, ms_timeout);
    if (!direct) co_return std::unexpected(direct.error());
    co_return Stream(std::move(*direct));
  }
  auto proxy = co_await proxy_from_settings(*settings, ms_timeout);
  if (!proxy) co_return std::unexpected(proxy.error().to_error());
  auto tunnel = co_await open_proxy_tunnel(*proxy, std::move(target), local);
  if (!tunnel) co_return std::unexpected(tunnel.error());
  // Bytes that arrived behind the proxy's reply go into the new stream, which decodes them before
  // it reads the transport; dropping them would lose the start of the first frame.
  co_return Stream(FramedStream(std::move(tunnel->tunnel.transport), tunnel->local_addr,
                                std::move(tunnel->tunnel.already_read)));
}

asio::awaitable<Result<tcp::endpoint>> resolve_ipv6_via_wildcard_dns(tcp::endpoint address,
                                                                     SocketClientSettings settings) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  const std::string name = address.address().to_string() + "." + settings.wildcard_dns_domain;
  auto [ec, results] = co_await resolver.async_resolve(
      name, std::to_string(address.port()), tcp::resolver::numeric_service,
      asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(io_error(ec));
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v6()) co_return entry.endpoint();
  }
  co_return fail("Failed to get ipv6 from " + settings.wildcard_dns_domain);
}

}  // namespace zev_common
