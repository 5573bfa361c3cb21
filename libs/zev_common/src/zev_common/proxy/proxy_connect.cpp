/*
 * Opens the TCP connection to a proxy and negotiates a tunnel through it to the target.
 * open_proxy_tunnel resolves the proxy, parses the target, connects, and then branches by scheme:
 * CONNECT over plain TCP, a SOCKS5 exchange, or CONNECT inside a TLS session. For HTTPS proxies a
 * failed attempt may move on to another TLS variant with a fresh connection, and the variant that
 * works is stored under the proxy's URL for later calls. The socket moves from step to step and
 * ends up in the Tunnel, together with bytes that arrived behind the proxy's reply.
 */
#include "zev_common/proxy/proxy_connect.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cctype>
#include <cstring>

#include "zev_common/config/options.h"
#include "zev_common/logger.h"
#include "zev_common/timing.h"
#include "zev_common/tls/tls_choice.h"
#include "zev_common/utf8_text.h"

namespace zev_common {
namespace {

constexpr size_t kTunnelReadChunk = 8192;

ProxyError io_failure(std::string text) { return ProxyError::of(ProxyErrorKind::IoError, std::move(text)); }

// write_some may take only part of the bytes, so the rest is offered again until none are left: if
// 200 of 500 go out, the next call gets the last 300. The span does not own the bytes, which have
// to stay valid until the coroutine is done.
asio::awaitable<Status> write_all(ByteTransport& transport, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::array<asio::const_buffer, 1> parts = {asio::buffer(bytes.data(), bytes.size())};
    auto [ec, n] = co_await transport.write_some(parts);
    if (ec) co_return std::unexpected(io_error(ec));
    // Zero bytes without an error would otherwise make this loop spin for ever.
    if (n == 0) co_return fail(ErrorKind::Other, "failed to write whole buffer");
    bytes = bytes.subspan(n);
  }
  co_return Status{};
}

asio::awaitable<Status> write_all(ByteTransport& transport, std::string_view text) {
  co_return co_await write_all(transport, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Reads exactly `n` bytes.
asio::awaitable<Result<std::vector<uint8_t>>> read_exact(ByteTransport& transport, size_t n) {
  // Reading no more than n bytes matters to socks5_connect: whatever follows its last reply
  // belongs to the target and stays in the transport. With n of 0 nothing is read.
  std::vector<uint8_t> bytes(n);
  size_t got = 0;
  while (got < n) {
    auto [ec, k] = co_await transport.read_some(asio::buffer(bytes.data() + got, n - got));
    if (ec == asio::error::eof) co_return fail(ErrorKind::UnexpectedEof, "the SOCKS5 proxy closed the connection");
    if (ec) co_return std::unexpected(io_error(ec));
    got += k;
  }
  co_return bytes;
}

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Status code of a complete HTTP/1.x response head, checking the status line
// and at most kMaxConnectReplyHeaders header lines.
ProxyResult<uint16_t> parse_response_head(std::string_view head) {
  const auto parse_error = [](std::string text) {
    return std::unexpected(ProxyError::of(ProxyErrorKind::HttpParseError, std::move(text)));
  };
  size_t line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return parse_error("invalid new line");
  std::string_view status_line = head.substr(0, line_end);
  if (status_line.size() < 8 || !status_line.starts_with("HTTP/1.") || !std::isdigit(static_cast<unsigned char>(status_line[7])))
    return parse_error("invalid HTTP version");
  std::string_view rest = status_line.substr(8);
  if (rest.empty()) return std::unexpected(ProxyError::of(ProxyErrorKind::NoHttpCode));
  // A space, three digits, then the end or another space: " 200" and " 200 OK" pass, " 2000" and
  // "200" do not. The size test comes first because the others index up to rest[3].
  if (rest.size() < 4 || rest[0] != ' ' || !std::isdigit(static_cast<unsigned char>(rest[1])) ||
      !std::isdigit(static_cast<unsigned char>(rest[2])) || !std::isdigit(static_cast<unsigned char>(rest[3])) ||
      (rest.size() > 4 && rest[4] != ' '))
    return parse_error("invalid status");
  const auto code = static_cast<uint16_t>((rest[1] - '0') * 100 + (rest[2] - '0') * 10 + (rest[3] - '0'));
  size_t headers = 0;
  size_t pos = line_end + 2;
  while (true) {
    line_end = head.find("\r\n", pos);
    if (line_end == std::string_view::npos) return parse_error("invalid new line");
    std::string_view line = head.substr(pos, line_end - pos);
    pos = line_end + 2;
    if (line.empty()) break;
    if (++headers > kMaxConnectReplyHeaders) return parse_error("too many headers");
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return parse_error("invalid header name");
    for (char c : line.substr(0, colon))
      if (!is_token_char(static_cast<unsigned char>(c))) return parse_error("invalid header name");
  }
  return code;
}

// An IP literal is accepted at once, which relies on proxy_host having removed IPv6 brackets.
// Names are limited to 253 characters in total on top of the label rules of is_dns_name.
bool is_valid_dns_name(std::string_view name) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(std::string(name), ec);
  if (!ec) return true;
  return name.size() <= 253 && is_dns_name(name);
}

// One TLS attempt to the proxy: handshake, then CONNECT inside the session.
asio::awaitable<ProxyResult<Tunnel>> tls_tunnel(tcp::socket socket, const Proxy& proxy, ProxyTarget target,
                                                bool platform, bool accept_invalid) {
  // The kind records which TLS variant failed, and thereby the wording of the message. It covers
  // set-up and handshake; errors of the CONNECT exchange keep their own kind.
  const ProxyErrorKind tls_error = platform ? ProxyErrorKind::NativeTlsError : ProxyErrorKind::IoError;
  auto server_name = proxy_host(proxy);
  if (!server_name) co_return std::unexpected(server_name.error());
  if (!is_valid_dns_name(*server_name))
    co_return std::unexpected(ProxyError::of(ProxyErrorKind::AddressResolutionFailed, "invalid dns name"));
  auto context = platform ? build_platform_tls_config(accept_invalid) : build_tls_client_config(accept_invalid);
  if (!context) co_return std::unexpected(ProxyError::of(tls_error, context.error().message));
  // From here the transport owns the socket, so any failure below closes the connection and a
  // retry has to open a new one.
  auto tls = std::make_unique<TlsTransport>(std::move(socket), *context);
  if (auto done = co_await tls->handshake(*server_name); !done)
    co_return std::unexpected(ProxyError::of(tls_error, done.error().message));
  auto already_read = co_await http_connect(*tls, proxy, target);
  if (!already_read) co_return std::unexpected(already_read.error());
  co_return Tunnel{std::move(tls), std::move(*already_read)};
}

asio::awaitable<ProxyResult<Tunnel>> http_tunnel(tcp::socket socket, const Proxy& proxy, ProxyTarget target) {
  auto transport = std::make_unique<TcpTransport>(std::move(socket));
  auto already_read = co_await http_connect(*transport, proxy, target);
  if (!already_read) co_return std::unexpected(already_read.error());
  co_return Tunnel{std::move(transport), std::move(*already_read)};
}

asio::awaitable<Result<Tunnel>> socks5_tunnel(tcp::socket socket, const Proxy& proxy, ProxyTarget target) {
  auto transport = std::make_unique<TcpTransport>(std::move(socket));
  if (auto done = co_await socks5_connect(*transport, proxy, target); !done) co_return std::unexpected(done.error());
  co_return Tunnel{std::move(transport), {}};
}

// A time-out passes through; a ProxyError leaves as its message.
template <typename T>
Result<T> flatten(Result<ProxyResult<T>> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  if (!*outcome) return std::unexpected(outcome->error().to_error());
  return std::move(**outcome);
}

}  // namespace

// Members are initialised in the order they are declared, so context_ has to be declared before
// stream_, which is built from it. The parameter cannot be used for that: the move has emptied it.
TlsTransport::TlsTransport(tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
    : context_(std::move(context)), stream_(std::move(socket), *context_) {}

TlsTransport::~TlsTransport() { close(); }

asio::awaitable<Status> TlsTransport::handshake(const std::string& server_name) {
  SSL* ssl = stream_.native_handle();
  boost::system::error_code ec;
  (void)asio::ip::make_address(server_name, ec);
  // Server name indication carries host names only, so it is left out when make_address accepts
  // the text as an IP address.
  if (ec) SSL_set_tlsext_host_name(ssl, server_name.c_str());
  // OpenSSL's own name check (names and IP addresses) records a mismatch as
  // the verify result, so the error can tell it from an untrusted chain.
  if (SSL_CTX_get_verify_mode(context_->native_handle()) != SSL_VERIFY_NONE &&
      SSL_set1_host(ssl, server_name.c_str()) != 1) {
    co_return fail(ErrorKind::InvalidInput, "invalid server name for TLS: " + server_name);
  }
  auto [error] = co_await stream_.async_handshake(asio::ssl::stream_base::client, kAwaitOutcome);
  Status outcome;
  if (error) {
    Error failure = io_error(error);
    failure.message = error.message();
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) failure.message += ": " + std::string(X509_verify_cert_error_string(verdict));
    outcome = std::unexpected(std::move(failure));
  }
  co_return outcome;
}

asio::awaitable<IoOutcome> TlsTransport::read_some(asio::mutable_buffer into) {
  auto [ec, n] = co_await stream_.async_read_some(into, kAwaitOutcome);
  // A peer that closes without its TLS goodbye still ends the stream.
  if (ec == asio::ssl::error::stream_truncated) ec = asio::error::eof;
  // http_connect tests for eof only, and would otherwise report such a close as an IO error
  // instead of EndOfFile.
  co_return IoOutcome{ec, n};
}

// Sends from the first non-empty buffer only and returns how much of it went out; the caller comes
// back with the rest, as write_all does.
asio::awaitable<IoOutcome> TlsTransport::write_some(std::span<const asio::const_buffer> from) {
  // One record per call, straight through: nothing is held back, so a
  // handshake or a short request is never stalled behind a buffer.
  for (const auto& part : from) {
    if (part.size() == 0) continue;
    auto [ec, n] = co_await stream_.async_write_some(part, kAwaitOutcome);
    co_return IoOutcome{ec, n};
  }
  co_return IoOutcome{};
}

// Closes the socket without sending a TLS goodbye. The destructor calls this as well, so it has to
// bear a second call, and the error goes into a variable because a destructor must not throw.
void TlsTransport::close() {
  boost::system::error_code ignored;
  stream_.lowest_layer().close(ignored);
}

asio::awaitable<Result<tcp::socket>> connect_proxy_server(const Proxy& proxy, tcp::endpoint proxy_addr,
                                                          tcp::endpoint local) {
  auto socket = co_await connect_bound_socket(proxy_addr, local, proxy.ms_timeout);
  if (socket) co_return socket;
  // Without the proxy's name a refusal reads as if the target refused. The
  // name as configured, never its credentials.
  const auto name = proxy_host_port(proxy);
  Error error = socket.error();
  // If the stored host cannot be read back as host and port, the numeric address stands in for it.
  // A result reads like "proxy server p.example:8080: " followed by the original text.
  error.message = "proxy server " + (name ? *name : endpoint_text(proxy_addr)) + ": " + error.message;
  co_return std::unexpected(std::move(error));
}

asio::awaitable<ProxyResult<ByteBuffer>> http_connect(ByteTransport& transport, const Proxy& proxy,
                                                      const ProxyTarget& target) {
  const auto [host, port] = target_host_port(target);
  if (auto sent = co_await write_all(transport, connect_request_text(proxy, host, port)); !sent)
    co_return std::unexpected(io_failure(sent.error().message));

  // reply collects the finished lines of the head, pending the raw bytes not yet split. What is
  // left in pending after the last line is the return value.
  std::string reply;
  ByteBuffer pending;
  for (;;) {
    const auto* start = reinterpret_cast<const char*>(pending.data());
    const auto* lf = pending.empty() ? nullptr : static_cast<const char*>(std::memchr(start, '\n', pending.size()));
    if (lf != nullptr) {
      const size_t line_length = static_cast<size_t>(lf - start) + 1;
      const std::string_view line(start, line_length);
      // Checking whole lines rather than single reads keeps a multi-byte character that is split
      // between two reads from being taken as invalid.
      if (!is_valid_utf8(line)) co_return std::unexpected(io_failure("stream did not contain valid UTF-8"));
      reply.append(line);
      pending.advance(line_length);
      if (reply.size() > kMaxConnectReplyLength)
        co_return std::unexpected(ProxyError::numbered(ProxyErrorKind::MaximumResponseHeaderLengthExceeded, reply.size()));
      // The head ends with the first empty line. The loop stops exactly behind it, so payload that
      // came in the same read stays in pending.
      if (reply.size() >= 4 && reply.ends_with("\r\n\r\n")) break;
      continue;
    }
    // A line that is already too long is not read to its end: a proxy that
    // never sends a line feed must not make us hold everything it sends.
    if (reply.size() + pending.size() > kMaxConnectReplyLength)
      co_return std::unexpected(
          ProxyError::numbered(ProxyErrorKind::MaximumResponseHeaderLengthExceeded, reply.size() + pending.size()));
    // The length checks ran before this read, so reply and pending together hold at most
    // kMaxConnectReplyLength plus one chunk of 8192 bytes.
    uint8_t* into = pending.prepare(kTunnelReadChunk);
    auto [ec, n] = co_await transport.read_some(asio::buffer(into, kTunnelReadChunk));
    pending.commit(n);
    // The stream ended before the empty line, so no complete reply exists. A read of zero bytes
    // without an error is treated the same, or the loop could repeat for ever.
    if (ec == asio::error::eof || (!ec && n == 0)) co_return std::unexpected(ProxyError::of(ProxyErrorKind::EndOfFile));
    if (ec) co_return std::unexpected(io_failure(io_error(ec).message));
  }
  auto code = parse_response_head(reply);
  if (!code) co_return std::unexpected(code.error());
  // Only 200 opens the tunnel: 407 or even 204 comes back as HttpCode200 with the code in number.
  if (*code != 200) co_return std::unexpected(ProxyError::numbered(ProxyErrorKind::HttpCode200, *code));
  co_return std::move(pending);
}

// The steps run strictly in turn: greeting, choice of method, login if chosen, request, reply.
// Each answer is read to its exact length before the next message goes out, as a byte left unread
// would be taken for the start of the next answer.
asio::awaitable<Result<void>> socks5_connect(ByteTransport& transport, const Proxy& proxy, const ProxyTarget& target) {
  const auto& auth = proxy.auth();
  // Version 5, one method offered, and that one is "no authentication". With credentials two
  // methods are offered, adding 0x02 for username and password, and the proxy picks.
  std::vector<uint8_t> greeting = {0x05, 0x01, 0x00};
  if (auth) greeting = {0x05, 0x02, 0x00, 0x02};
  if (auto sent = co_await write_all(transport, greeting); !sent) co_return std::unexpected(sent.error());
  auto choice = co_await read_exact(transport, 2);
  if (!choice) co_return std::unexpected(choice.error());
  if ((*choice)[0] != 0x05) co_return fail(ErrorKind::InvalidData, "the SOCKS5 proxy answered with another version");
  if ((*choice)[1] == 0x02 && auth) {
    // Each length goes out as one byte; a longer text would have its length cut by the cast and
    // shift everything after it.
    if (auth->username.size() > 255 || auth->password.size() > 255)
      co_return fail(ErrorKind::InvalidInput, "SOCKS5 username or password longer than 255 bytes");
    std::vector<uint8_t> login = {0x01, static_cast<uint8_t>(auth->username.size())};
    login.insert(login.end(), auth->username.begin(), auth->username.end());
    login.push_back(static_cast<uint8_t>(auth->password.size()));
    login.insert(login.end(), auth->password.begin(), auth->password.end());
    if (auto sent = co_await write_all(transport, login); !sent) co_return std::unexpected(sent.error());
    auto verdict = co_await read_exact(transport, 2);
    if (!verdict) co_return std::unexpected(verdict.error());
    if ((*verdict)[1] != 0x00) co_return fail(ErrorKind::PermissionDenied, "SOCKS5 authentication failed");
  } else if ((*choice)[1] != 0x00) {
    co_return fail(ErrorKind::Other, "the SOCKS5 proxy accepts none of the offered authentication methods");
  }

  std::vector<uint8_t> request = {0x05, 0x01, 0x00};
  uint16_t port = 0;
  if (auto* domain = std::get_if<std::pair<std::string, uint16_t>>(&target)) {
    request.push_back(0x03);
    // One byte of length again: parse_proxy_target has limited the domain to 255 bytes, and a
    // target built in another way must keep to that as well.
    request.push_back(static_cast<uint8_t>(domain->first.size()));
    request.insert(request.end(), domain->first.begin(), domain->first.end());
    port = domain->second;
  } else {
    const auto& ep = std::get<tcp::endpoint>(target);
    if (ep.address().is_v4()) {
      request.push_back(0x01);
      const auto bytes = ep.address().to_v4().to_bytes();
      request.insert(request.end(), bytes.begin(), bytes.end());
    } else {
      request.push_back(0x04);
      const auto bytes = ep.address().to_v6().to_bytes();
      request.insert(request.end(), bytes.begin(), bytes.end());
    }
    port = ep.port();
  }
  // High byte first: port 443 goes out as 0x01, 0xBB.
  request.push_back(static_cast<uint8_t>(port >> 8));
  request.push_back(static_cast<uint8_t>(port));
  if (auto sent = co_await write_all(transport, request); !sent) co_return std::unexpected(sent.error());

  // Four bytes are fixed: version, reply code, a reserved byte and the address type that decides
  // how much follows.
  auto head = co_await read_exact(transport, 4);
  if (!head) co_return std::unexpected(head.error());
  static constexpr std::array<std::string_view, 9> kReplies = {
      "succeeded", "general SOCKS server failure", "connection not allowed by ruleset",
      "network unreachable", "host unreachable", "connection refused",
      "TTL expired", "command not supported", "address type not supported"};
  const uint8_t rep = (*head)[1];
  if ((*head)[0] != 0x05) co_return fail(ErrorKind::InvalidData, "the SOCKS5 proxy answered with another version");
  if (rep != 0x00)
    co_return fail(ErrorKind::Other, "SOCKS5 proxy refused the connection: " +
                                         std::string(rep < kReplies.size() ? kReplies[rep] : "unknown reply"));
  // The bound address is of no use here but has to be read off the stream, or its bytes would
  // reach the user of the tunnel as the target's first data. The two added at the end are the
  // port: an IPv4 answer takes 4 + 2 = 6 more bytes.
  size_t bound_length = 0;
  switch ((*head)[3]) {
    case 0x01: bound_length = 4; break;
    case 0x04: bound_length = 16; break;
    case 0x03: {
      auto length = co_await read_exact(transport, 1);
      if (!length) co_return std::unexpected(length.error());
      bound_length = (*length)[0];
      break;
    }
    default: co_return fail(ErrorKind::InvalidData, "SOCKS5 reply with an unknown address type");
  }
  if (auto bound = co_await read_exact(transport, bound_length + 2); !bound) co_return std::unexpected(bound.error());
  co_return Result<void>{};
}

asio::awaitable<Result<Tunnel>> connect_https_proxy_platform(tcp::socket socket, const Proxy& proxy,
                                                             std::string proxy_url, ProxyTarget target,
                                                             bool accept_invalid) {
  auto tunnel = flatten(co_await timeout_ms(proxy.ms_timeout,
                                            tls_tunnel(std::move(socket), proxy, std::move(target), true, accept_invalid)));
  // Stored only on full success, which includes the CONNECT inside the session and not just the
  // handshake.
  if (tunnel) store_tls_choice(proxy_url, TlsType::Platform, accept_invalid);
  co_return tunnel;
}

namespace {

// accept_invalid has three states: unset means that nothing is known yet and permits one retry
// with true, while a set value is used as it is. The retry calls this function again with a set
// value, so the recursion is one level deep. type_remembered decides whether the platform TLS is
// tried at the end.
asio::awaitable<Result<Tunnel>> builtin_with_fallback(std::optional<tcp::socket> socket, tcp::endpoint local,
                                                      tcp::endpoint proxy_addr, const Proxy& proxy,
                                                      std::string proxy_url, ProxyTarget target,
                                                      std::optional<bool> accept_invalid, bool type_remembered,
                                                      bool platform_accepts_invalid) {
  // Only the first attempt can use the caller's socket; tls_tunnel consumes it, so the retry
  // passes nullopt and connects again.
  if (!socket) {
    auto fresh = co_await connect_proxy_server(proxy, proxy_addr, local);
    if (!fresh) co_return std::unexpected(fresh.error());
    socket.emplace(std::move(*fresh));
  }
  const bool accept = accept_invalid.value_or(false);
  auto outcome = co_await timeout_ms(proxy.ms_timeout, tls_tunnel(std::move(*socket), proxy, target, false, accept));
  if (!outcome) co_return std::unexpected(outcome.error());  // the deadline ends it: no fall-back
  if (*outcome) {
    store_tls_choice(proxy_url, TlsType::Builtin, accept);
    co_return std::move(**outcome);
  }
  const ProxyError error = outcome->error();
  if (!accept_invalid) {
    ZEV_WARN(kLogProxy, "Falling back to the built-in TLS accepting invalid certificates for the HTTPS proxy server");
    co_return co_await builtin_with_fallback(std::nullopt, local, proxy_addr, proxy, std::move(proxy_url),
                                             std::move(target), true, type_remembered, platform_accepts_invalid);
  }
  // With a TLS type already stored for the proxy, the failure is reported as it stands and no
  // other type is tried.
  if (type_remembered) {
    ZEV_ERROR(kLogProxy, "Failed to connect to the HTTPS proxy server with the built-in TLS, not trying the platform TLS: {}.",
              error.debug());
    co_return std::unexpected(error.to_error());
  }
  ZEV_WARN(kLogProxy, "Falling back to the platform TLS for the HTTPS proxy server");
  auto fresh = co_await connect_proxy_server(proxy, proxy_addr, local);
  if (!fresh) co_return std::unexpected(fresh.error());
  co_return co_await connect_https_proxy_platform(std::move(*fresh), proxy, std::move(proxy_url), std::move(target),
                                                  platform_accepts_invalid);
}

}  // namespace

asio::awaitable<Result<Tunnel>> connect_https_proxy_builtin(std::optional<tcp::socket> socket, tcp::endpoint local,
                                                            tcp::endpoint proxy_addr, const Proxy& proxy,
                                                            std::string proxy_url, ProxyTarget target,
                                                            std::optional<bool> accept_invalid, bool type_remembered) {
  // The last argument is fixed from the caller's value before any retry, so the true used by the
  // built-in retry does not carry over to the platform attempt.
  co_return co_await builtin_with_fallback(std::move(socket), local, proxy_addr, proxy, std::move(proxy_url),
                                           std::move(target), accept_invalid, type_remembered,
                                           accept_invalid.value_or(false));
}

// ms_timeout limits each connect and each tunnel attempt by itself, so the whole call can take
// longer than one such period. The proxy is referenced throughout and has to stay alive until the
// coroutine ends.
asio::awaitable<Result<ProxyTunnel>> open_proxy_tunnel(const Proxy& proxy, std::string target,
                                                       std::optional<tcp::endpoint> local) {
  const uint64_t ms_timeout = proxy.ms_timeout;
  ZEV_TRACE(kLogProxy, "Connect to proxy server");
  auto proxy_addr = co_await resolve_proxy_addr(proxy);
  if (!proxy_addr) co_return std::unexpected(proxy_addr.error().to_error());
  auto proxy_target = parse_proxy_target(target);
  if (!proxy_target) co_return std::unexpected(proxy_target.error().to_error());
  const tcp::endpoint bind_to = bind_address_for(local, *proxy_addr);
  auto socket = co_await connect_proxy_server(proxy, *proxy_addr, bind_to);
  if (!socket) co_return std::unexpected(socket.error());
  boost::system::error_code ec;
  // Read now, because the socket is moved into the tunnel below and can no longer be asked.
  const tcp::endpoint local_addr = socket->local_endpoint(ec);
  if (ec) co_return std::unexpected(io_error(ec));

  Result<Tunnel> tunnel = fail("no tunnel");
  if (std::holds_alternative<ProxyScheme::Http>(proxy.scheme)) {
    ZEV_TRACE(kLogProxy, "Connect to remote http proxy server: {}", endpoint_text(*proxy_addr));
    tunnel = flatten(co_await timeout_ms(ms_timeout, http_tunnel(std::move(*socket), proxy, *proxy_target)));
  } else if (std::holds_alternative<ProxyScheme::Socks5>(proxy.scheme)) {
    ZEV_TRACE(kLogProxy, "Connect to remote socket5 proxy server: {}", endpoint_text(*proxy_addr));
    auto outcome = co_await timeout_ms(ms_timeout, socks5_tunnel(std::move(*socket), proxy, *proxy_target));
    tunnel = std::move(outcome);
  } else {
    ZEV_TRACE(kLogProxy, "Connect to remote https proxy server: {}", endpoint_text(*proxy_addr));
    auto host_port = proxy_host_port(proxy);
    if (!host_port) co_return std::unexpected(host_port.error().to_error());
    std::string proxy_url = "https://" + *host_port;
    const auto remembered = cached_tls_type(proxy_url);
    const auto accept = cached_accept_invalid_cert(proxy_url);
    if (remembered == TlsType::Platform) {
      tunnel = co_await connect_https_proxy_platform(std::move(*socket), proxy, proxy_url, *proxy_target,
                                                     accept.value_or(false));
    } else if (remembered == TlsType::Plain) {
      co_return fail("Unreachable, TlsType::Plain in HTTPS proxy");
    } else {
      tunnel = co_await connect_https_proxy_builtin(std::move(*socket), bind_to, *proxy_addr, proxy, proxy_url,
                                                    *proxy_target, accept, remembered.has_value());
    }
  }
  if (!tunnel) co_return std::unexpected(tunnel.error());
  co_return ProxyTunnel{std::move(*tunnel), local_addr};
}

}  // namespace zev_common
