/*
 * Maps a server's host:port target to the WebSocket URL used in its place. websocket_url first
 * passes through whatever needs no mapping: any target while the option is off, ready URLs, and
 * texts split_host_port cannot split. An IP address then gets a port computed from its own, while
 * a host name gets a path, a scheme taken from the "api-server" option and perhaps a configured
 * port. The settings and the warning gate are function-local statics, so they are shared by the
 * whole process.
 */
#include "zev_common/websocket/websocket_url.h"

#include <charconv>
#include <regex>
#include <vector>

#include "zev_common/config/log_throttle.h"
#include "zev_common/config/options.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/logger.h"

namespace zev_common {
namespace {

// The port group is optional, so a bare address matches too; websocket_url gets here only after a
// port has been split off. The static keeps the regex from being compiled on each call.
const std::regex& ipv4_pattern() {
  static const std::regex pattern(
      R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)");
  return pattern;
}

// Two forms match: a bare address, or a bracketed one that must carry a port.
const std::regex& ipv6_pattern() {
  static const std::regex pattern(
      R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)");
  return pattern;
}

bool matches(std::string_view text, const std::regex& pattern) {
  return std::regex_match(text.begin(), text.end(), pattern);
}

// A signed 32-bit decimal number above 0, the whole text.
std::optional<int32_t> positive_port(std::string_view text) {
  int32_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars takes no leading "+", so it is skipped by hand. The check of `end` against
  // `last` below then refuses trailing text such as "80x".
  if (!text.empty() && *first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last || value <= 0) return std::nullopt;
  return value;
}

// An unsigned 16-bit decimal number: digits, optionally after one "+".
std::optional<uint16_t> u16_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps the arithmetic in range: the largest value ever formed is
    // 65535 * 10 + 9 = 655359.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

config::LogThrottle& invalid_port_gate() {
  static config::LogThrottle gate;
  return gate;
}

// ":<websocket-port>" when `host` is one of the configured servers and the
// option holds a usable port; empty otherwise.
std::string configured_port_text(std::string_view host) {
  const std::string port_option = config::get_option("websocket-port");
  if (port_option.empty()) return {};
  const std::string servers[] = {config::PRIMARY_SERVER_OVERRIDE().get(),
                                 config::get_option("custom-rendezvous-server"),
                                 config::FALLBACK_SERVER_OVERRIDE().get(), config::get_option("relay-server")};
  bool configured = false;
  for (const std::string& server : servers) {
    auto split = websocket::split_host_port(server);
    // The view points into `split`, so it must not outlive this round of the loop. A server
    // written without a port is compared whole.
    const std::string_view server_host = split ? std::string_view(split->first) : std::string_view(server);
    if (equal_ignoring_ascii_case(host, server_host)) {
      configured = true;
      break;
    }
  }
  if (!configured) return {};
  // Zero, "70000" or "abc" end up at the warning below, and the URL is then built without a port.
  if (auto port = u16_text(port_option); port && *port != 0) return ":" + std::to_string(*port);
  const auto& settings = websocket_settings();
  if (auto text = invalid_port_gate().pass("Ignoring invalid websocket-port: " + port_option,
                                            settings.invalid_port_warning_interval, settings.now()))
    ZEV_WARN(kLogWebsocket, "{}", *text);
  return {};
}

}  // namespace

WebSocketSettings& websocket_settings() {
  static WebSocketSettings settings;
  return settings;
}

void reset_websocket_warning_gate() { invalid_port_gate().reset(); }

namespace websocket {

std::optional<std::pair<std::string, int32_t>> split_host_port(std::string_view text) {
  // IPv6 goes first because its many colons would fail the one-colon rule below. A bare address
  // has no port to split off.
  if (matches(text, ipv6_pattern())) {
    if (!text.starts_with('[')) return std::nullopt;
    const size_t split = text.find("]:");
    if (split == std::string_view::npos || text.find("]:", split + 1) != std::string_view::npos) return std::nullopt;
    auto port = positive_port(text.substr(split + 2));
    if (!port) return std::nullopt;
    // The cut falls before "]", which is put back: "[2001:db8::1]:21116" gives "[2001:db8::1]" and
    // 21116.
    return std::pair{std::string(text.substr(0, split)) + "]", *port};
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  auto port = positive_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return std::pair{std::string(text.substr(0, colon)), *port};
}

}  // namespace websocket

std::string websocket_url(std::string_view target) {
  if (config::get_option("allow-websocket") != "Y") return std::string(target);
  if (target.empty()) return {};
  if (target.starts_with("ws://") || target.starts_with("wss://")) return std::string(target);
  auto split = websocket::split_host_port(target);
  if (!split) return std::string(target);
  const auto& [host, port] = *split;

  int32_t rendezvous_port = config::kRendezvousPort;
  if (auto server = websocket::split_host_port(config::rendezvous_server_address())) rendezvous_port = server->second;

  // With a rendezvous port of 21116, both 21116 + 2 and 21115 + 3 give 21118, while 21117 gives
  // 21119. The sum is 64-bit because a split port may be as large as 2147483647.
  if (matches(target, ipv4_pattern()) || matches(target, ipv6_pattern())) {
    // Both rendezvous ports share one WebSocket port, two above the TCP one.
    const int64_t ws_port = static_cast<int64_t>(port) + (port == rendezvous_port - 1 ? 3 : 2);
    return "ws://" + host + ":" + std::to_string(ws_port);
  }
  const char* path = (port == rendezvous_port || port == rendezvous_port - 1) ? "/ws/id" : "/ws/relay";
  const std::string port_text = configured_port_text(host);
  const std::string api = config::get_option("api-server");
  const char* scheme = (api.size() >= 5 && api.starts_with("https")) ? "wss" : "ws";
  return std::string(scheme) + "://" + host + port_text + path;
}

}  // namespace zev_common
