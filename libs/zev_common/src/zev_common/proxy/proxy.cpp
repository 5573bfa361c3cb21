/*
 * Turns proxy settings and target texts into checked values, and builds the CONNECT request that
 * opens a tunnel. Proxy URLs run through parse_url, whose normalised host goes into a Proxy. HTTP
 * and HTTPS proxies keep that host as text, so later calls for its name, port or address parse it
 * again, while a SOCKS5 proxy is resolved at once and keeps only an endpoint. Targets take a
 * separate path that tries a socket address first and a domain second. No state is shared between
 * calls, and failures come back as ProxyError values.
 */
#include "zev_common/proxy/proxy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "zev_common/base64.h"
#include "zev_common/io_error.h"
#include "zev_common/logger.h"
#include "zev_common/tcp/framed_stream.h"

namespace zev_common {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// debug() indexes this table by the numeric value of ProxyErrorKind, so the names must stand in
// the order of the enumerators, and a new kind needs its name at the same position.
constexpr std::array<std::string_view, 11> kVariantNames = {
    "IoError",     "TargetParseError", "HttpParseError", "MaximumResponseHeaderLengthExceeded",
    "EndOfFile",   "UrlBadScheme",     "UrlParseScheme", "NoHttpCode",
    "HttpCode200", "AddressResolutionFailed", "NativeTlsError"};

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

std::optional<uint16_t> standard_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool has_valid_scheme(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  return std::all_of(text.begin(), text.begin() + colon, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// port is empty both when the URL names none and when it names the default of a special scheme, so
// a reader must supply the default itself. host stays empty for a URL without an authority.
struct ParsedUrl {
  boost::urls::url url;
  std::string scheme;
  std::string host;  // as the URL writes it: IPv6 in brackets
  std::optional<uint16_t> port;
};

ProxyError url_error(std::string text) { return ProxyError::of(ProxyErrorKind::UrlParseScheme, std::move(text)); }

// Parses the way a browser does as far as proxy URLs need: scheme and host
// of special schemes lower-cased, their default port dropped, an empty host
// refused.
ProxyResult<ParsedUrl> parse_url(std::string_view text) {
  if (!has_valid_scheme(text)) return std::unexpected(url_error("relative URL without a base"));
  auto view = boost::urls::parse_uri(text);
  if (!view) return std::unexpected(url_error(view.error().message()));
  ParsedUrl parsed{boost::urls::url(*view), {}, {}, {}};
  auto& url = parsed.url;
  url.normalize_scheme();
  parsed.scheme = std::string(url.scheme());
  const bool special = is_special_scheme(parsed.scheme);
  if (url.has_port()) {
    // The URL reader ends the port at its last digit and takes what follows as a path
    // ("h:8080x" would be port 8080), and takes a port that starts with no digit as empty.
    // An authority ends only at "/", "?", "#" or the end of the text.
    const auto path = url.encoded_path();
    if (url.has_authority() && !path.empty() && path.front() != '/')
      return std::unexpected(url_error("invalid port number"));
    if (url.port().empty()) {
      url.remove_port();
    } else {
      // The value is read into a type wider than the port, so 70000 arrives whole and is refused
      // by the range test instead of wrapping to 4464. More digits than unsigned can hold set ec.
      unsigned value = 0;
      const auto port = url.port();
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      // No proxy listens on port 0.
      if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
        return std::unexpected(url_error("invalid port number"));
      if (special && standard_port(parsed.scheme) == value) {
        url.remove_port();
      } else {
        url.set_port_number(static_cast<uint16_t>(value));
        parsed.port = static_cast<uint16_t>(value);
      }
    }
  }
  if (url.has_authority()) {
    std::string host(url.encoded_host());
    if (special) {
      if (host.empty()) return std::unexpected(url_error("empty host"));
      std::transform(host.begin(), host.end(), host.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      url.set_encoded_host(host);
      host = std::string(url.encoded_host());
    }
    parsed.host = host;
  }
  if (special && url.path().empty()) url.set_path("/");
  return parsed;
}

// Error texts reach logs and screens: the proxy's credentials never go with
// them. Whatever precedes the last "@" of the authority goes, also in a text
// that did not read as a URL with an authority ("user:secret@host:port").
std::string without_userinfo(std::string_view text) {
  const size_t separator = text.find("://");
  const size_t start = separator == std::string_view::npos ? 0 : separator + 3;
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const size_t at = text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
}

// Two cases fail here as UrlBadScheme: a URL without an authority, and an empty host under a
// scheme that parse_url does not check for one. The kind matters, since parse_proxy_url retries
// only after UrlParseScheme.
ProxyResult<ParsedUrl> parse_url_requiring_host(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return parsed;
  if (!parsed->url.has_authority() || (parsed->host.empty() && !is_special_scheme(parsed->scheme)))
    return std::unexpected(ProxyError::of(ProxyErrorKind::UrlBadScheme, without_userinfo(parsed->url.buffer())));
  return parsed;
}

// The host as a resolver or TLS client takes it: brackets of an IPv6 literal removed.
std::string bare_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

std::string host_and_port(const ParsedUrl& parsed) {
  if (!parsed.port) return parsed.host;
  return parsed.host + ":" + std::to_string(*parsed.port);
}

// Looks `host` up on the resolver's own thread; IP literals need no query.
asio::awaitable<ProxyResult<std::vector<tcp::endpoint>>> lookup(std::string host, uint16_t port) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [error, results] = co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                                          asio::as_tuple(asio::use_awaitable));
  // An unknown name is an empty list, not an error, so each caller can choose its own:
  // parse_proxy_url reports a URL error, resolve_proxy_addr AddressResolutionFailed.
  if (error == asio::error::host_not_found || error == asio::error::no_data) co_return std::vector<tcp::endpoint>{};
  if (error) co_return std::unexpected(ProxyError::of(ProxyErrorKind::IoError, io_error(error).message));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return endpoints;
}

std::string debug_text(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::string ProxyError::message() const {
  switch (kind) {
    case ProxyErrorKind::IoError: return "IO Error: " + detail;
    case ProxyErrorKind::TargetParseError: return "Target parse error: " + detail;
    case ProxyErrorKind::HttpParseError: return "HTTP parse error: " + detail;
    case ProxyErrorKind::MaximumResponseHeaderLengthExceeded:
      return "The maximum response header length is exceeded: " + std::to_string(number);
    case ProxyErrorKind::EndOfFile: return "The end of file is reached";
    case ProxyErrorKind::UrlBadScheme: return "The url is error: " + detail;
    case ProxyErrorKind::UrlParseScheme: return "The url parse error: " + detail;
    case ProxyErrorKind::NoHttpCode: return "No HTTP code was found in the response";
    // number holds the status code that was received, so a proxy answering 407 gives a message
    // ending in 407. Despite its name the kind marks a status other than 200.
    case ProxyErrorKind::HttpCode200: return "The HTTP code is not equal 200: " + std::to_string(number);
    case ProxyErrorKind::AddressResolutionFailed: return "The proxy address resolution failed: " + detail;
    case ProxyErrorKind::NativeTlsError: return "The native tls error: " + detail;
  }
  return detail;
}

std::string ProxyError::debug() const {
  const std::string name(kVariantNames[static_cast<size_t>(kind)]);
  switch (kind) {
    case ProxyErrorKind::EndOfFile:
    case ProxyErrorKind::NoHttpCode: return name;
    case ProxyErrorKind::MaximumResponseHeaderLengthExceeded:
    case ProxyErrorKind::HttpCode200: return name + "(" + std::to_string(number) + ")";
    default: return name + "(" + debug_text(detail) + ")";
  }
}

// The return type of the lambda is spelled out because a deduced one would copy the optional and
// return a reference to a dead temporary. The reference returned is valid as long as the proxy
// lives and its scheme is not replaced.
const std::optional<ProxyAuth>& Proxy::auth() const {
  return std::visit([](const auto& s) -> const std::optional<ProxyAuth>& { return s.auth; }, scheme);
}

Proxy set_proxy_credentials(Proxy proxy, std::string username, std::string password) {
  // visit runs the lambda exactly once, for the scheme in use, which is what allows the two
  // strings to be moved out inside it.
  std::visit([&](auto& s) { s.auth = ProxyAuth{std::move(username), std::move(password)}; }, proxy.scheme);
  return proxy;
}

asio::awaitable<ProxyResult<Proxy>> parse_proxy_url(std::string text, uint64_t ms_timeout) {
  auto parsed = parse_url_requiring_host(text);
  if (!parsed && parsed.error().kind == ProxyErrorKind::UrlParseScheme)
    parsed = parse_url_requiring_host("socks5://" + text);
  if (!parsed) co_return std::unexpected(parsed.error());
  Proxy proxy;
  proxy.ms_timeout = ms_timeout;
  if (parsed->scheme == "http") {
    proxy.scheme = ProxyScheme::Http{host_and_port(*parsed), std::nullopt};
  } else if (parsed->scheme == "https") {
    proxy.scheme = ProxyScheme::Https{host_and_port(*parsed), std::nullopt};
  } else if (parsed->scheme == "socks5") {
    // The SOCKS5 address is fixed here: port 1080 if the URL names none, and the first endpoint if
    // the lookup gives several. Later calls use this endpoint and do not look the name up again.
    auto found = co_await lookup(bare_host(parsed->host), parsed->port.value_or(1080));
    if (!found) co_return std::unexpected(found.error());
    if (found->empty()) co_return std::unexpected(url_error("empty host"));
    proxy.scheme = ProxyScheme::Socks5{found->front(), std::nullopt};
  } else {
    co_return std::unexpected(ProxyError::of(ProxyErrorKind::UrlBadScheme, parsed->scheme));
  }
  // Credentials are taken only when the URL has a password part; a user name by itself leaves auth
  // unset.
  if (parsed->url.has_password()) proxy = set_proxy_credentials(std::move(proxy), parsed->url.user(), parsed->url.password());
  co_return proxy;
}

asio::awaitable<ProxyResult<Proxy>> proxy_from_settings(config::Socks5Server settings, uint64_t ms_timeout) {
  auto proxy = co_await parse_proxy_url(settings.proxy, ms_timeout);
  if (proxy && !settings.username.empty() && !settings.password.empty())
    proxy = set_proxy_credentials(std::move(*proxy), settings.username, settings.password);
  co_return proxy;
}

// A SOCKS5 proxy yields its resolved address. The other two keep "host" or "host:port", so a
// scheme is put in front and the text goes through parse_url again to cut the port off:
// "[::1]:8443" gives "::1".
ProxyResult<std::string> proxy_host(const Proxy& proxy) {
  if (auto* socks = std::get_if<ProxyScheme::Socks5>(&proxy.scheme)) return socks->addr.address().to_string();
  const bool https = std::holds_alternative<ProxyScheme::Https>(proxy.scheme);
  const std::string& host = https ? std::get<ProxyScheme::Https>(proxy.scheme).host
                                  : std::get<ProxyScheme::Http>(proxy.scheme).host;
  auto parsed = parse_url(std::string(https ? "https://" : "http://") + host);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->host.empty()) return std::unexpected(ProxyError::of(ProxyErrorKind::AddressResolutionFailed, host));
  return bare_host(parsed->host);
}

ProxyResult<std::string> url_host_port(std::string_view scheme, std::string_view host, uint16_t default_port) {
  auto parsed = parse_url(std::string(scheme) + "://" + std::string(host));
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->host.empty())
    return std::unexpected(ProxyError::of(ProxyErrorKind::AddressResolutionFailed, std::string(host)));
  // parse_url has already removed a port equal to the scheme's own, so standard_port restores it
  // here: "https" with "p.example:443" or with "p.example" gives "p.example:443" in both cases. An
  // IPv6 host keeps its brackets, without which the port could not be told apart.
  const uint16_t port = parsed->port.value_or(standard_port(parsed->scheme).value_or(default_port));
  return parsed->host + ":" + std::to_string(port);
}

ProxyResult<std::string> proxy_host_port(const Proxy& proxy) {
  return std::visit(
      [](const auto& s) -> ProxyResult<std::string> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ProxyScheme::Http>) return url_host_port("http", s.host, 80);
        else if constexpr (std::is_same_v<S, ProxyScheme::Https>) return url_host_port("https", s.host, 443);
        else return endpoint_text(s.addr);
      },
      proxy.scheme);
}

asio::awaitable<ProxyResult<tcp::endpoint>> resolve_proxy_addr(const Proxy& proxy) {
  ZEV_TRACE(kLogProxy, "Resolving socket address");
  if (auto* socks = std::get_if<ProxyScheme::Socks5>(&proxy.scheme)) co_return socks->addr;
  const bool https = std::holds_alternative<ProxyScheme::Https>(proxy.scheme);
  const std::string host = https ? std::get<ProxyScheme::Https>(proxy.scheme).host
                                 : std::get<ProxyScheme::Http>(proxy.scheme).host;
  auto parsed = parse_url(std::string(https ? "https://" : "http://") + host);
  if (!parsed) co_return std::unexpected(parsed.error());
  const uint16_t port = parsed->port.value_or(https ? 443 : 80);
  auto found = co_await lookup(bare_host(parsed->host), port);
  if (!found) co_return std::unexpected(found.error());
  if (found->empty()) co_return std::unexpected(ProxyError::of(ProxyErrorKind::AddressResolutionFailed, host));
  co_return found->front();
}

bool is_dns_name(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return false;
  size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

ProxyResult<ProxyTarget> parse_proxy_target(std::string_view text) {
  const auto invalid = [](std::string why) {
    return std::unexpected(ProxyError::of(ProxyErrorKind::TargetParseError, "Target address is invalid: " + why));
  };
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:443"
  // splits into "[::1]" and "443".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return invalid("invalid address format");
  const std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  const auto port_of = [](std::string_view digits) -> std::optional<uint16_t> {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 65535)
      return std::nullopt;
    return static_cast<uint16_t>(value);
  };
  // A socket address as a whole: a.b.c.d:port or [v6]:port.
  if (auto port = port_of(port_text)) {
    boost::system::error_code bad;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      auto v6 = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), bad);
      if (!bad) return ProxyTarget(tcp::endpoint(v6, *port));
    } else if (auto v4 = asio::ip::make_address_v4(std::string(host), bad); !bad) {
      return ProxyTarget(tcp::endpoint(v4, *port));
    }
  }
  auto port = port_of(port_text.starts_with('+') ? port_text.substr(1) : port_text);
  if (!port) return invalid("invalid address format");
  // socks5_connect sends the length of the domain as a single byte, which 255 fills.
  if (host.size() > 255) return invalid("overlong domain");
  // The domain is written into a CONNECT request or a SOCKS5 request as it is.
  if (!is_dns_name(host)) return invalid("invalid address format");
  return ProxyTarget(std::pair{std::string(host), *port});
}

// The brackets are put back for IPv6 because the pair is joined as host:port in the CONNECT
// request. socks5_connect does not come through here, as it sends addresses as raw bytes.
std::pair<std::string, uint16_t> target_host_port(const ProxyTarget& target) {
  if (auto* domain = std::get_if<std::pair<std::string, uint16_t>>(&target)) return *domain;
  const auto& ep = std::get<tcp::endpoint>(target);
  if (ep.address().is_v6()) return {"[" + ep.address().to_string() + "]", ep.port()};
  return {ep.address().to_string(), ep.port()};
}

// host has to be in the form target_host_port gives, with an IPv6 address in brackets. For
// "example.com" and 443 the first line is "CONNECT example.com:443 HTTP/1.1", and Host repeats the
// same authority. With credentials present the text holds them in Base64, which anyone can decode,
// so it does not belong in a log.
std::string connect_request_text(const Proxy& proxy, std::string_view host, uint16_t port) {
  const std::string authority = std::string(host) + ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (const auto& auth = proxy.auth()) {
    const std::string credentials = auth->username + ":" + auth->password;
    request += "Proxy-Authorization: Basic " +
               base64_encode(std::span(reinterpret_cast<const uint8_t*>(credentials.data()), credentials.size())) +
               "\r\n";
  }
  // The empty line ends the request head; without it the proxy would go on waiting for headers.
  request += "\r\n";
  return request;
}

}  // namespace zev_common
