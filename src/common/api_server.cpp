/*
 * Works out the address of the HTTP API server and posts requests to it. A post normally goes out
 * directly; when that fails or brings a 5xx status, the same request can travel as a message over
 * a TCP connection to the rendezvous server, which relays it. post_request_with_fallback makes
 * that choice, and the relay route runs down through tcp_proxy_post and send_tcp_proxy_request to
 * relay_exchange. Relaying is limited to URLs whose host matches the configured API server and is
 * ruled out while websockets are allowed. Time limits and the optional option source come from one
 * settings object shared through api_server_settings.
 */
#include "common/api_server.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <utility>

#include "common/common_log.h"
#include "common/nat_test.h"
#include "common/secure_tcp.h"
#include "zev_common/config/options.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/logger.h"
#include "zev_common/public_domain.h"
#include "zev_common/socket_client/socket_client.h"
#include "zev_common/stream/stream.h"
#include "zev_common/timing.h"
#include "zev_common/tls/tls_choice.h"
#include "zev_common/utf8_text.h"
#include "zevs_http/http_client.h"

namespace common {
namespace {

namespace config = zev_common::config;
namespace urls = boost::urls;
using zev_common::ErrorKind;
using zev_common::fail;

// Anything but exactly "Y", an unset option included, counts as off.
bool websocket_allowed() { return config::get_option("allow-websocket") == "Y"; }

// Changes A to Z only, independent of locale, so the bytes of UTF-8 text pass through intact.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The host of a parsed URL as a URL parser of the web would write it: IP
// addresses in their canonical form (IPv6 in brackets), names lower-cased.
// None when the URL has no host.
std::optional<std::string> canonical_host(const urls::url_view& url) {
  if (!url.has_authority()) return std::nullopt;
  switch (url.host_type()) {
    case urls::host_type::ipv4:
      return url.host_ipv4_address().to_string();
    case urls::host_type::ipv6:
      return "[" + url.host_ipv6_address().to_string() + "]";
    case urls::host_type::none:
      return std::nullopt;
    // Decoding comes before lower-casing, so an escaped capital is folded too: "EX%41mple.com"
    // becomes "example.com".
    default: {
      std::string host = ascii_lower(url.encoded_host().decode());
      if (host.empty()) return std::nullopt;
      return host;
    }
  }
}

// The view returned borrows the characters of text, which must outlive it. A result guarantees
// that canonical_host has a value, so callers dereference it without a check. Text without a
// scheme gives none.
std::optional<urls::url_view> parse_with_host(std::string_view text) {
  auto url = urls::parse_uri(text);
  if (!url || !canonical_host(*url)) return std::nullopt;
  return *url;
}

// The path as sent in a request line: "/" when the URL has none.
std::string request_path(const urls::url_view& url) {
  std::string path(url.encoded_path());
  if (path.empty()) path = "/";
  return path;
}

bool is_default_port(std::string_view scheme, uint16_t port) {
  const std::string s = ascii_lower(std::string(scheme));
  return ((s == "http" || s == "ws") && port == 80) || ((s == "https" || s == "wss") && port == 443);
}

// A text as a double-quoted string with escapes, for log lines.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

std::string outcome_text(const Result<HttpPostResponse>& outcome) {
  if (outcome) return fmt::format("Ok({})", outcome->status);
  return "Err(" + debug_quoted(outcome.error().message) + ")";
}

// The direct attempt's outcome as the caller gets it when no relay replaces it.
Result<std::string> direct_outcome(Result<HttpPostResponse> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // A 5xx answer is a success here: the caller gets its body, but the status is dropped.
  return std::move(outcome->body);
}

// Steps of one relayed request that run under the relay's time limit. Takes
// its arguments by value: they must outlive the coroutine's suspensions.
asio::awaitable<Result<TcpProxyResponse>> relay_exchange(std::string target, zev_common::TcpProxyRequest request) {
  // Connecting has its own limit inside the limit that covers the whole exchange.
  auto stream = co_await zev_common::connect_tcp(target, api_server_settings().relay_connect_timeout_ms);
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  if (!websocket_allowed()) {
    // Not secured (the server did not open with a key exchange) goes on in the clear.
    auto secured = co_await secure_tcp_handshake(*stream, rendezvous_server_public_key());
    if (!secured) co_return std::unexpected(std::move(secured.error()));
  }
  const auto message = zev_common::make_message(std::move(request));
  if (auto sent = co_await zev_common::stream_send(*stream, message); !sent)
    co_return std::unexpected(std::move(sent.error()));
  auto frame = co_await zev_common::stream_next(*stream);
  if (!frame) co_return fail(frame.error().kind, "TCP proxy read error: " + frame.error().message);
  // A read can succeed without a frame, which means the peer closed the connection; this must be
  // checked before the frame is dereferenced.
  if (!*frame) co_return fail(ErrorKind::UnexpectedEof, "TCP proxy connection closed without response");
  auto answer = zev_common::parse_rendezvous_message((**frame).span());
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const TcpProxyResponse* response = answer->tcp_proxy_response();
  if (!response) co_return fail(ErrorKind::InvalidData, "Unexpected response from TCP proxy");
  // response points into answer, so the value is copied out before answer goes away with the
  // coroutine.
  co_return *response;
}

}  // namespace

ApiServerSettings& api_server_settings() {
  static ApiServerSettings settings;
  return settings;
}

// When a source is installed it replaces the config completely: an empty answer from it is not
// looked up again there.
std::string cached_api_option(std::string_view key) {
  const auto& source = api_server_settings().cached_option;
  return source ? source(key) : config::get_option(key);
}

std::string default_api_server() { return "https://admin." + zev_common::public_web_domain(); }

std::string get_builtin_option(std::string_view key) {
  return config::BUILTIN_SETTINGS().get(key).value_or(std::string());
}

std::string server_or_fallback_override(std::string_view text) {
  if (!text.empty()) return std::string(text);
  return config::FALLBACK_SERVER_OVERRIDE().get();
}

// Precedence is the explicit API server, then the rendezvous host or its override, then the
// default. The result is empty when device registration is disabled, and is_api_server_url then
// matches nothing.
std::string api_server_address(std::string_view api_server, std::string_view custom_rendezvous_server) {
  if (config::is_device_registration_disabled()) return {};
  std::string address;
  if (!api_server.empty()) {
    address = std::string(api_server);
  } else if (std::string host = server_or_fallback_override(custom_rendezvous_server); !host.empty()) {
    const std::string moved = offset_port(host, -2);
    if (moved != host) {
      address = "http://" + moved;
    } else {
      // No usable port: the rendezvous server listens on its default port.
      if (has_ipv6_shape(host) && !host.starts_with('[')) host = "[" + host + "]";
      address = fmt::format("http://{}:{}", host, kApiPort);
    }
  } else {
    address = default_api_server();
  }
  if (address.ends_with('/')) address.pop_back();
  if (address.starts_with("https") && address.ends_with(":21114") && get_builtin_option("allow-https-21114") != "Y") {
    for (size_t at; (at = address.find(":21114")) != std::string::npos;) address.erase(at, 6);
  }
  return address;
}

// Compares hosts alone; scheme, port and path may differ. An API server in the public domain never
// matches, so posts to it are not relayed.
bool is_api_server_url(std::string_view url) {
  const std::string api =
      api_server_address(cached_api_option("api-server"), cached_api_option("custom-rendezvous-server"));
  if (api.empty() || zev_common::host_in_public_domain(api)) return false;
  const auto given = parse_with_host(url);
  const auto server = parse_with_host(api);
  if (!given || !server) return false;
  return *canonical_host(*given) == *canonical_host(*server);
}

std::string url_for_log(std::string_view text) {
  const auto url = parse_with_host(text);
  if (!url) return std::string(text.substr(0, text.find_first_of("?#")));
  std::string out = ascii_lower(std::string(url->scheme())) + "://" + *canonical_host(*url);
  if (url->has_port() && !url->port().empty() && !is_default_port(url->scheme(), url->port_number()))
    out += ":" + std::string(url->port());
  return out + request_path(*url);
}

// Expects one "Name: value" line, split at the first ": ". A content type given there stands
// alone; another header follows the JSON content type; text without the separator is ignored.
std::vector<HttpHeader> tcp_proxy_headers(std::string_view header) {
  std::optional<HttpHeader> given;
  if (const size_t at = header.find(": "); !header.empty() && at != std::string_view::npos) {
    given.emplace();
    given->name = std::string(header.substr(0, at));
    given->value = std::string(header.substr(at + 2));
    if (ascii_lower(given->name) == "content-type") return {std::move(*given)};
  }
  std::vector<HttpHeader> headers(1);
  headers[0].name = "Content-Type";
  headers[0].value = "application/json";
  if (given) headers.push_back(std::move(*given));
  return headers;
}

asio::awaitable<Result<TcpProxyResponse>> send_tcp_proxy_request(std::vector<HttpHeader> headers, std::string method,
                                                                  std::string url, std::string body) {
  const std::string target = zev_common::host_with_port(config::rendezvous_server_address(), config::kRendezvousPort);
  const auto parsed = urls::parse_uri(url);
  if (!parsed) co_return fail(ErrorKind::InvalidInput, "invalid URL: " + url);
  const std::string path = request_path(*parsed);
  zev_common::TcpProxyRequest request;
  request.method = method;
  // The relay message carries just path and query; the scheme and host of the URL are not passed
  // on.
  request.path = parsed->has_query() ? path + "?" + std::string(parsed->encoded_query()) : path;
  request.headers = std::move(headers);
  request.body.assign(body.begin(), body.end());
  // Logs path rather than request.path, which keeps the query out of the log.
  ZEV_DEBUG(kLogCommon, "Sending {} {} via TCP proxy to {}", method, path, target);
  // One limit spans connecting, handshake, sending and waiting for the answer.
  co_return co_await zev_common::timeout_ms(api_server_settings().relay_time_limit_ms,
                                            relay_exchange(target, std::move(request)));
}

asio::awaitable<Result<std::string>> tcp_proxy_post(std::string url, std::string body, std::string header) {
  auto response = co_await send_tcp_proxy_request(tcp_proxy_headers(header), "POST", std::move(url), std::move(body));
  if (!response) co_return std::unexpected(std::move(response.error()));
  // An exchange can succeed while the relay reports a failure of its own in the error field; that
  // becomes an error for the caller too.
  if (!response->error.empty()) co_return fail("TCP proxy error: " + response->error);
  co_return zev_common::utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(response->body.data()), response->body.size()));
}

// Errors are returned only when no response was obtained; a status such as 404 or 503 is a normal
// result that the caller must inspect.
asio::awaitable<Result<HttpPostResponse>> http_post_request(std::string url, std::string body, std::string header) {
  const auto socks = config::get_socks();
  // The cached TLS choices are looked up by the endpoint that TLS is spoken with. For a plain http
  // or ws URL behind an https proxy that is the proxy, not the target.
  std::string tls_url = url;
  if ((url.starts_with("http://") || url.starts_with("ws://")) && socks && socks->proxy.starts_with("https://"))
    tls_url = socks->proxy;
  // Both lookups must precede the request call, which moves tls_url away.
  const auto tls_type = zev_common::cached_tls_type(tls_url);
  const auto accept_invalid_cert = zev_common::cached_accept_invalid_cert(tls_url);
  auto response = co_await zevs_http::http_request_with_tls_fallback(
      std::move(url), std::move(tls_url), std::move(body), std::move(header), tls_type, accept_invalid_cert,
      accept_invalid_cert);
  if (!response) co_return std::unexpected(response.error().to_error());
  co_return HttpPostResponse{static_cast<uint16_t>(response->status), zev_common::utf8_lossy(response->body)};
}

asio::awaitable<Result<std::string>> post_request_with_fallback(std::string url, std::string body,
                                                                std::string header) {
  // In this mode the relay's result is final, with no direct attempt after a failure.
  if (get_builtin_option("use-raw-tcp-for-api") == "Y" && !websocket_allowed() && is_api_server_url(url))
    co_return co_await tcp_proxy_post(std::move(url), std::move(body), std::move(header));

  // Passes copies, since the relay attempt may still need all three strings.
  auto direct = co_await http_post_request(url, body, header);
  // A 4xx ends here as well: the server did answer, so its body is returned and no relay is tried.
  if (direct && direct->status < 500) co_return std::move(direct->body);
  if (websocket_allowed() || !is_api_server_url(url)) co_return direct_outcome(std::move(direct));

  ZEV_WARN(kLogCommon, "HTTP POST to {} failed or 5xx (result: {}), trying TCP proxy fallback", url_for_log(url),
           outcome_text(direct));
  auto relayed = co_await tcp_proxy_post(std::move(url), std::move(body), std::move(header));
  if (relayed) co_return std::move(*relayed);
  ZEV_WARN(kLogCommon, "TCP proxy fallback also failed: {}", relayed.error().message);
  // When both routes fail the direct outcome wins: a 503 followed by a relay timeout still yields
  // the 503 body.
  co_return direct_outcome(std::move(direct));
}

}  // namespace common
