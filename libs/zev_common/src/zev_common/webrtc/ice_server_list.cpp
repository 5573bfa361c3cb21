/*
 * Turns a comma-separated option text into server entries for a peer connection. parse_ice_servers
 * cuts and trims each piece, reads its scheme, and passes it to authority_form when "//" follows
 * the colon, otherwise to opaque_form. Both give back an IceEntry, which then goes through the
 * same host and credential checks before its URL is rebuilt. A piece that fails at any step drops
 * only itself, and the default STUN entry goes in front when no STUN piece got through.
 */
#include "zev_common/webrtc/ice_server_list.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "zev_common/logger.h"
#include "zev_common/utf8_text.h"

namespace zev_common {
namespace {

// Used for all four schemes, stuns and turns included.
constexpr uint16_t kDefaultIcePort = 3478;

// One piece taken apart. An IPv6 host is stored with its brackets, so that appending ":" and the
// port stays unambiguous; the credentials stay empty unless authority_form finds some.
struct IceEntry {
  std::string scheme;
  std::string host;
  uint16_t port = kDefaultIcePort;
  std::string username;
  std::string password;
};

// A decimal port with an optional leading "+", 0 to 65535.
std::optional<uint16_t> decimal_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // The empty test is needed because all_of holds for an empty range. "+3478" gives 3478, while
  // "+", "-1" and "++1" give nothing.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for unsigned comes back as an error in ec; one that fits, such as 65536, is
  // stopped by the bound. Port 0 passes.
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The scheme as a URL parser reads it: a letter, then letters, digits, "+",
// "-" or "."; lower-cased. Nothing when the text has no valid scheme.
std::optional<std::string> url_scheme(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return scheme;
}

// "scheme://[user[:pass]@]host[:port][/path][?query][#fragment]". Nothing
// when the text does not parse as a URL; the host may come back empty.
std::optional<IceEntry> authority_form(std::string scheme, std::string_view piece) {
  // Only the part after the scheme is parsed, under a scheme the parser
  // takes as it is.
  const std::string text = "x" + std::string(piece.substr(piece.find(':')));
  auto view = boost::urls::parse_uri(text);
  if (!view || !view->has_authority()) return std::nullopt;
  IceEntry entry{std::move(scheme), {}, kDefaultIcePort, {}, {}};
  const auto host_type = view->host_type();
  // The parsed address comes without brackets and in normalized spelling, so they are put back:
  // "[2001:DB8::1]" becomes "[2001:db8::1]".
  if (host_type == boost::urls::host_type::ipv6) {
    entry.host = "[" + view->host_ipv6_address().to_string() + "]";
  } else if (host_type == boost::urls::host_type::ipvfuture) {
    return std::nullopt;
  } else {
    entry.host = std::string(view->encoded_host());
  }
  // "host:" with nothing after the colon keeps the default port, but a port above 65535 drops the
  // whole entry.
  if (view->has_port() && !view->port().empty()) {
    auto port = decimal_port(view->port());
    if (!port || view->port().starts_with('+')) return std::nullopt;  // not a URL
    entry.port = *port;
  }
  if (view->has_userinfo()) {
    // user() and password() undo percent-escapes, so "p%40ss" becomes "p@ss". Decoded bytes need
    // not be UTF-8, hence the lossy conversion; the host above keeps its escapes as written.
    entry.username = utf8_lossy(std::string(view->user()));
    if (view->has_password()) entry.password = utf8_lossy(std::string(view->password()));
  }
  return entry;
}

// "scheme:host[:port]" or "scheme:[v6]:port". Nothing when the entry is
// skipped (with its warning already logged where one is due).
std::optional<IceEntry> opaque_form(std::string scheme, std::string_view piece) {
  // Credentials are not read in this form, so parse_ice_servers later drops a turn or turns entry
  // that comes this way.
  std::string_view rest = piece.substr(piece.find(':') + 1);
  // Cuts a query or fragment: "host:3478?transport=udp" leaves "host:3478". Without either,
  // find_first_of gives npos and min falls back to the full length.
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  if (rest.empty()) return std::nullopt;
  IceEntry entry{std::move(scheme), {}, kDefaultIcePort, {}, {}};
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    // For "[::1]:5000" close is 4, so three characters from index 1 give "::1". Without a "]"
    // everything after the "[" is taken as the address.
    const std::string_view inside = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    entry.host = "[" + std::string(inside) + "]";
    if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
      if (auto port = decimal_port(rest.substr(close + 2))) entry.port = *port;
    }
    return entry;
  }
  const size_t colons = static_cast<size_t>(std::count(rest.begin(), rest.end(), ':'));
  // Without brackets the port cannot be told from the address: "::1:3478" could be either an
  // address alone or an address with a port.
  if (colons >= 2) {
    ZEV_WARN(kLogWebrtc, "Ignoring ICE server {}: bracket IPv6 literals as [addr]:port", rest);
    return std::nullopt;
  }
  const size_t colon = rest.find(':');
  if (colons == 1 && colon != 0) {
    auto port = decimal_port(rest.substr(colon + 1));
    if (!port) {
      ZEV_WARN(kLogWebrtc, "Ignoring ICE server {}: invalid port", rest);
      return std::nullopt;
    }
    entry.host = std::string(rest.substr(0, colon));
    entry.port = *port;
    return entry;
  }
  entry.host = std::string(rest);
  return entry;
}

// trim_white_space is given valid UTF-8 only; other text is trimmed byte by byte. The casts matter
// because isspace is undefined for negative char values.
std::string_view trim(std::string_view text) {
  if (!is_valid_utf8(text)) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
  }
  return trim_white_space(text);
}

}  // namespace

IceServer default_stun_entry() {
  return {{"stun:stun.cloudflare.com:3478", "stun:stun.l.google.com:19302", "stun:stun.stunprotocol.org:3478",
           "stun:stun.nextcloud.com:443"},
          {},
          {}};
}

std::vector<IceServer> parse_ice_servers(std::string_view text) {
  std::vector<IceServer> servers;
  bool stun_accepted = false;
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. With "<=" an empty text still runs
  // once, yields an empty piece that is skipped, and ends with the default entry alone.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view piece = trim(text.substr(start, comma - start));
    start = comma + 1;
    auto scheme = url_scheme(piece);
    if (!scheme) continue;
    if (*scheme != "stun" && *scheme != "stuns" && *scheme != "turn" && *scheme != "turns") continue;
    // url_scheme succeeded, so the piece has a colon and this offset is in range.
    const bool authority = piece.substr(piece.find(':') + 1).starts_with("//");
    auto entry = authority ? authority_form(*scheme, piece) : opaque_form(*scheme, piece);
    if (!entry || entry->host.empty()) continue;
    const std::string port = std::to_string(entry->port);
    if ((entry->scheme == "turn" || entry->scheme == "turns") && (entry->username.empty() || entry->password.empty())) {
      ZEV_WARN(kLogWebrtc, "Ignoring TURN server without credentials: {}:{}:{} (use {}://user:pass@host:port)",
               entry->scheme, entry->host, port, entry->scheme);
      continue;
    }
    std::string url = entry->scheme + ":" + entry->host + ":" + port;
    if (url.starts_with("stun:") || url.starts_with("stuns:")) stun_accepted = true;
    servers.push_back({{std::move(url)}, std::move(entry->username), std::move(entry->password)});
  }
  if (!stun_accepted) servers.insert(servers.begin(), default_stun_entry());
  return servers;
}

}  // namespace zev_common
