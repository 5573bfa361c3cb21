#pragma once
// The outgoing proxy setting as a description of the proxy server, and the
// small pieces every proxied connection needs: names, addresses, the CONNECT
// request text and the error type of all proxy code.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "zev_common/config/config2.h"
#include "zev_common/result.h"

namespace zev_common {

enum class ProxyErrorKind {
  IoError,
  TargetParseError,
  HttpParseError,
  MaximumResponseHeaderLengthExceeded,
  EndOfFile,
  UrlBadScheme,
  UrlParseScheme,
  NoHttpCode,
  HttpCode200,
  AddressResolutionFailed,
  NativeTlsError,
};

struct ProxyError {
  ProxyErrorKind kind = ProxyErrorKind::IoError;
  std::string detail;  // the payload's text (empty for variants without one)
  uint64_t number = 0;  // the payload of MaximumResponseHeaderLengthExceeded and HttpCode200

  static ProxyError of(ProxyErrorKind kind, std::string detail = {}) { return {kind, std::move(detail), 0}; }
  static ProxyError numbered(ProxyErrorKind kind, uint64_t number) { return {kind, {}, number}; }

  // The fixed message of the variant with its payload.
  std::string message() const;
  // Variant name and payload, as one log line names the error.
  std::string debug() const;
  // The error as it leaves the proxy code.
  Error to_error() const { return Error::general(message()); }
  bool operator==(const ProxyError&) const = default;
};

template <typename T>
using ProxyResult = std::expected<T, ProxyError>;

struct ProxyAuth {
  std::string username;
  std::string password;
  bool operator==(const ProxyAuth&) const = default;
};

struct ProxyScheme {
  struct Http {
    std::string host;  // "host" or "host:port" as the normalised URL writes it
    std::optional<ProxyAuth> auth;
  };
  struct Https {
    std::string host;
    std::optional<ProxyAuth> auth;
  };
  struct Socks5 {
    boost::asio::ip::tcp::endpoint addr;
    std::optional<ProxyAuth> auth;
  };
};

struct Proxy {
  std::variant<ProxyScheme::Http, ProxyScheme::Https, ProxyScheme::Socks5> scheme;
  uint64_t ms_timeout = 0;

  const std::optional<ProxyAuth>& auth() const;
};

// Where the proxy is asked to connect.
using ProxyTarget = std::variant<std::pair<std::string, uint16_t>, boost::asio::ip::tcp::endpoint>;

// The proxy that a URL describes: http://, https:// or socks5:// (the last
// also as a bare address and port). Credentials in the URL are decoded from
// their percent-escapes. A SOCKS5 host name is resolved here, off the
// caller's thread.
boost::asio::awaitable<ProxyResult<Proxy>> parse_proxy_url(std::string url, uint64_t ms_timeout);

// The proxy with its credentials replaced.
Proxy set_proxy_credentials(Proxy proxy, std::string username, std::string password);

// The proxy of the setting; the record's credentials replace the URL's only
// when both are set.
boost::asio::awaitable<ProxyResult<Proxy>> proxy_from_settings(config::Socks5Server settings,
                                                               uint64_t ms_timeout);

// The name a TLS client gives an HTTPS proxy (an IPv6 address without brackets).
ProxyResult<std::string> proxy_host(const Proxy& proxy);
// "host:port" of the proxy server.
ProxyResult<std::string> proxy_host_port(const Proxy& proxy);
// "host:port" of scheme://host: the explicit port, else the scheme's, else `default_port`.
ProxyResult<std::string> url_host_port(std::string_view scheme, std::string_view host, uint16_t default_port);

// The proxy server's socket address; host names are looked up off the caller's thread.
boost::asio::awaitable<ProxyResult<boost::asio::ip::tcp::endpoint>> resolve_proxy_addr(const Proxy& proxy);

// "a.b.c.d:port" / "[v6]:port" becomes an address, "domain:port" a domain.
ProxyResult<ProxyTarget> parse_proxy_target(std::string_view target);
// Labels of letters, digits, hyphens and underscores, 1 to 63 bytes each,
// separated by single dots; one final dot is allowed.
bool is_dns_name(std::string_view name);
std::pair<std::string, uint16_t> target_host_port(const ProxyTarget& target);

// The HTTP CONNECT request for host:port, with Basic credentials when the proxy has any.
std::string connect_request_text(const Proxy& proxy, std::string_view host, uint16_t port);

}  // namespace zev_common
