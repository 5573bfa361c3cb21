/*
 * Finds out how the network address translation in front of this machine assigns ports, and stores
 * the answer in the configuration. start_nat_test compares whether direct UDP is allowed before
 * and after a settings write, and on a change starts the IPv6 probe and the test on threads of
 * their own. The test thread first fetches the proxy and WebSocket settings, then repeats
 * test_nat_type with growing waits until a type is known. One attempt asks two ports of the
 * rendezvous server which port they see and compares the answers. An atomic flag keeps a second
 * test thread from running beside the first.
 */
#include "common/nat_test.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <exception>
#include <thread>

#include "common/common_log.h"
#include "common/nat_settings.h"
#include "common/public_ipv6.h"
#include "ipc/ipc_client.h"
#include "zev_common/config/options.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/logger.h"
#include "zev_common/proxy/proxy_connect.h"
#include "zev_common/socket_client/socket_client.h"

namespace common {
namespace {

namespace config = zev_common::config;
using zev_common::Result;
using zev_common::tcp;
// With the default unit of 1000 ms the longest wait is 300 seconds.
constexpr uint32_t kMaxRetryDelayUnits = 300;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One to four hex digits, then one or more times one or two colons and one to
// four hex digits: the shape of an IPv6 address without brackets.
bool has_ipv6_groups(std::string_view s) {
  size_t i = 0;
  for (int groups = 1;; ++groups) {
    const size_t digits_at = i;
    while (i < s.size() && is_hex(s[i])) ++i;
    if (i - digits_at < 1 || i - digits_at > 4) return false;
    // At least two groups are needed, so "abcd" fails and "a:b" passes. Text that starts or ends
    // with colons, such as "::1", fails because a group there has no digits.
    if (i == s.size()) return groups >= 2;
    const size_t colons_at = i;
    while (i < s.size() && s[i] == ':') ++i;
    if (i - colons_at < 1 || i - colons_at > 2 || i == s.size()) return false;
  }
}


// A decimal signed 32-bit number, all of the text, with an optional sign.
std::optional<int32_t> parse_i32(std::string_view text) {
  // std::from_chars takes a leading "-" but no "+", so the plus sign is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end has to be the end of the text, or "21116x" would pass as 21116; a number beyond 32
  // bits sets ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The two pieces of `text` around `separator` when it occurs exactly once.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text,
                                                                        std::string_view separator) {
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  // A second separator makes the split ambiguous, so "a:b:c" gives nothing.
  if (text.find(separator, at + separator.size()) != std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + separator.size())};
}

// "host:21116" with offset -1 becomes "host:21115". An address whose port is missing, not a number
// or not positive comes back unchanged.
std::string with_moved_port(std::string_view address, std::string_view separator, int32_t offset) {
  const auto pieces = split_once(address, separator);
  if (!pieces) return std::string(address);
  const auto port = parse_i32(pieces->second);
  if (!port || *port <= 0) return std::string(address);
  // Added in 64 bits, because the parsed number can be as large as 2147483647 and a positive
  // offset would overflow 32 bits.
  return fmt::format("{}{}{}", pieces->first, separator, static_cast<int64_t>(*port) + offset);
}

// A duration as "1.5s", "12.345ms", "3µs" or "100ns": the largest unit that
// is at least 1, with every significant fractional digit.
std::string duration_text(std::chrono::nanoseconds elapsed) {
  const uint64_t ns = static_cast<uint64_t>(std::max<int64_t>(0, elapsed.count()));
  struct Unit {
    uint64_t size;
    int digits;
    const char* name;
  };
  for (const Unit unit : {Unit{1000000000, 9, "s"}, Unit{1000000, 6, "ms"}, Unit{1000, 3, "µs"}}) {
    if (ns < unit.size) continue;
    // The zero padding keeps the place value: 1050000000 ns leaves 50000000, padded to "050000000"
    // and trimmed to "05", which gives "1.05s"; unpadded it would read "1.5s".
    std::string fraction = fmt::format("{:0{}}", ns % unit.size, unit.digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fmt::format("{}{}{}{}", ns / unit.size, fraction.empty() ? "" : ".", fraction, unit.name);
  }
  return fmt::format("{}ns", ns);
}

// The address alone, without a zone: the text form stored for "local-ip-addr".
std::string ip_text(const asio::ip::address& address) {
  // Rebuilding the address from its 16 bytes leaves the scope behind, so "fe80::1%eth0" becomes
  // "fe80::1".
  if (address.is_v6()) return asio::ip::address_v6(address.to_v6().to_bytes()).to_string();
  return address.to_string();
}

void close_stream(zev_common::Stream& stream) {
  if (auto* tcp_stream = stream.tcp()) tcp_stream->transport().close();
}

// Runs one attempt to its end on the calling thread. The handler writes to locals by reference,
// which holds because io.run() returns before they go out of scope.
Result<bool> run_attempt() {
  asio::io_context io(1);
  std::optional<Result<bool>> outcome;
  asio::co_spawn(io, test_nat_type(), [&](std::exception_ptr failure, Result<bool> result) {
    if (failure) {
      outcome = zev_common::fail("the attempt stopped unexpectedly");
    } else {
      outcome = std::move(result);
    }
  });
  io.run();
  return outcome ? std::move(*outcome) : zev_common::fail("the attempt did not finish");
}

// No one joins the thread, so `body` may not rely on anything its starter owns. When the system
// cannot create a thread, the constructor throws, and that is logged instead of reaching the
// caller.
void start_detached(void (*body)(), std::string_view what) {
  try {
    std::thread(body).detach();
  } catch (const std::exception& e) {
    ZEV_ERROR(kLogCommon, "Failed to start the {} thread: {}", what, e.what());
  }
}

}  // namespace

// Accepts "2001:db8::1" and "[2001:db8::1]:21116", but not "[2001:db8::1]", since brackets have to
// be followed by a port of at least one digit.
bool has_ipv6_shape(std::string_view s) {
  if (has_ipv6_groups(s)) return true;
  if (!s.starts_with('[')) return false;
  const size_t close = s.find(']');
  if (close == std::string_view::npos || !has_ipv6_groups(s.substr(1, close - 1))) return false;
  const std::string_view rest = s.substr(close);
  if (!rest.starts_with("]:") || rest.size() == 2) return false;
  return std::all_of(rest.begin() + 2, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string nat_type_name(int32_t nat_type) {
  switch (nat_type) {
    case UNKNOWN_NAT:
      return "UNKNOWN_NAT";
    case ASYMMETRIC:
      return "ASYMMETRIC";
    case SYMMETRIC:
      return "SYMMETRIC";
    default:
      return std::to_string(nat_type);
  }
}

std::atomic<bool>& NAT_TEST_ACTIVE() {
  static std::atomic<bool> active{false};
  return active;
}

bool direct_udp_allowed() {
  if (config::get_socks()) return false;
  // Only the exact text "Y" turns WebSocket on; an unset option leaves direct UDP allowed.
  return config::get_option("allow-websocket") != "Y";
}

bool direct_udp_state_changed(bool udp_allowed_before) { return direct_udp_allowed() != udp_allowed_before; }

// The caller reads direct_udp_allowed() before it writes the settings and passes that value in
// afterwards. A write that does not change it starts nothing and gives false.
bool start_nat_test(bool udp_allowed_before) {
  if (!direct_udp_state_changed(udp_allowed_before)) return false;
  start_detached(probe_public_ipv6, "public IPv6 probe");
  start_detached(nat_test_thread, "NAT-type test");
  return true;
}

void nat_test_thread() {
  // exchange gives the previous value, so just the thread that turned false into true goes on. The
  // return has to stand before clear_active exists, or a second thread would clear the flag of the
  // running one.
  if (NAT_TEST_ACTIVE().exchange(true)) return;
  // Cleared on every way out, so that a later write can test again.
  struct ClearActive {
    ~ClearActive() { NAT_TEST_ACTIVE().store(false); }
  } clear_active;
  try {
    {
      // The user's server process holds the proxy and WebSocket settings that count.
      asio::io_context io(1);
      asio::co_spawn(io, ipc::ipc_fetch_socks_ws_async(), asio::detached);
      // Returns once the fetch is over, so the check below works with whatever settings it
      // brought.
      io.run();
    }
    if (!direct_udp_allowed()) {
      // Without direct UDP no test is made, and the type is set to SYMMETRIC outright.
      config::set_nat_type(SYMMETRIC);
      return;
    }
    uint32_t delay = 0;
    for (;;) {
      const Result<bool> outcome = run_attempt();
      if (!outcome) ZEV_ERROR(kLogCommon, "test nat: {}", outcome.error().message);
      if (outcome && *outcome) return;
      // A type already stored ends the loop even after a failed attempt, so a retest of a known
      // type makes one attempt only.
      if (config::get_nat_type() != UNKNOWN_NAT) return;
      // Gives 1, 3, 7, 15, 31, 63, 127, 255 and then 300, as 2 * 255 + 1 = 511 is cut to the
      // limit.
      delay = std::min(2 * delay + 1, kMaxRetryDelayUnits);
      std::this_thread::sleep_for(nat_settings().retry_delay_unit * delay);
    }
  } catch (const std::exception& e) {
    // An exception that left the thread's function would end the whole process.
    ZEV_ERROR(kLogCommon, "test nat: {}", e.what());
  }
}

// True means a type was stored, false that an answer or its port was missing, and an error that
// connecting or sending failed.
asio::awaitable<Result<bool>> test_nat_type() {
  ZEV_INFO(kLogCommon, "Testing nat ...");
  const auto start = std::chrono::steady_clock::now();
  const uint64_t timeout = nat_settings().exchange_timeout_ms;
  const std::string first = config::rendezvous_server_address();
  // With the first address on port 21116, the second is the same host on 21115.
  const std::array<std::string, 2> targets{first, offset_port(first, -1)};
  zev_common::NatRequest nat_request;
  nat_request.serial = config::get_serial();
  const auto request = zev_common::make_message(std::move(nat_request));

  std::array<int32_t, 2> ports{0, 0};
  std::optional<tcp::endpoint> local;
  for (size_t i = 0; i < targets.size(); ++i) {
    // `local` is empty for the first connection and holds its local address for the second, so
    // that both answers speak of the same local endpoint.
    auto stream = co_await zev_common::connect_via_proxy(targets[i], local, timeout);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    if (i == 0) {
      const auto* tcp_stream = stream->tcp();
      if (!tcp_stream) co_return zev_common::fail("the connection has no local address");
      local = tcp_stream->local_addr();
      config::set_option("local-ip-addr", ip_text(local->address()));
    }
    if (auto sent = co_await zev_common::stream_send(*stream, request); !sent) {
      co_return std::unexpected(std::move(sent.error()));
    }
    auto answer = co_await read_rendezvous_message_timeout(*stream, std::nullopt);
    close_stream(*stream);
    // A missing answer leaves this port at 0, which makes the attempt end with false below.
    if (!answer) break;
    if (const auto* response = answer->nat_response()) {
      ports[i] = response->port;
      ZEV_DEBUG(kLogCommon, "Got nat response from {}: port={}", targets[i], response->port);
    }
  }

  if (ports[0] <= 0 || ports[1] <= 0) co_return false;
  // Seen ports 50000 and 50000 mean the mapping does not depend on the destination port; 50000 and
  // 50001 mean it does.
  const int32_t nat_type = ports[0] == ports[1] ? ASYMMETRIC : SYMMETRIC;
  config::set_nat_type(nat_type);
  ZEV_INFO(kLogCommon, "Tested nat type: {} in {}", nat_type_name(nat_type),
           duration_text(std::chrono::steady_clock::now() - start));
  co_return true;
}

asio::awaitable<std::optional<zev_common::RendezvousMessage>> read_rendezvous_message_timeout(
    zev_common::Stream& stream, std::optional<uint64_t> read_timeout_ms) {
  const uint64_t ms = read_timeout_ms.value_or(nat_settings().exchange_timeout_ms);
  // One key exchange message may come before the answer and is skipped; a second one gives
  // nothing. The limit applies to each read, so the default of 18000 ms can add up to 36000.
  for (int read = 0; read < 2; ++read) {
    auto frame = co_await zev_common::stream_next_timeout(stream, ms);
    if (!frame || !*frame) co_return std::nullopt;
    auto message = zev_common::parse_rendezvous_message((*frame)->span());
    if (!message) co_return std::nullopt;
    if (message->key_exchange()) continue;
    co_return std::move(*message);
  }
  co_return std::nullopt;
}

std::string offset_port(std::string_view address, int32_t offset) {
  if (has_ipv6_shape(address)) {
    if (!address.starts_with('[')) return std::string(address);
    // "]:" occurs once in "[2001:db8::1]:21116", whereas a split at ":" would find several and
    // leave the port unmoved.
    return with_moved_port(address, "]:", offset);
  }
  if (address.find(':') != std::string_view::npos) return with_moved_port(address, ":", offset);
  return std::string(address);
}

}  // namespace common
