/*
 * Learns this machine's public IPv6 address in two steps that write one mutex-guarded record. The
 * local step connects a UDP socket to see which source address the system picks, then launches the
 * second step whatever it found. There, STUN queries race, and the first success replaces the
 * stored address. The steps and queries of a probe run on a single thread, so the race's own state
 * needs no lock, while the record can be read from other threads.
 */
#include "common/public_ipv6.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>

#include "common/common_log.h"
#include "common/nat_settings.h"
#include "common/stun_client.h"
#include "zev_common/config/paths.h"
#include "zev_common/io_error.h"
#include "zev_common/logger.h"
#include "zev_common/tcp/framed_stream.h"
#include "zev_common/timing.h"

namespace common {
namespace {

using zev_common::fail;
using zev_common::Result;
void store_address(udp::endpoint address) {
  // The port belongs to a short-lived probe socket and means nothing later. The parameter is a
  // copy, so the caller's endpoint keeps its port.
  address.port(0);
  auto& probe = PUBLIC_IPV6_PROBE();
  std::lock_guard guard(probe.lock);
  probe.public_address = address;
}

// One race of STUN queries. Everything runs on one thread, so plain fields do.
struct StunRace {
  StunRace(const asio::any_io_executor& executor, size_t n) : finished(executor), signals(n), running(n, true) {}
  asio::steady_timer finished;  // cancelled when a query wins or the last one fails
  std::vector<asio::cancellation_signal> signals;  // one per query; never resized once slots are bound
  std::vector<bool> running;
  // Queries that have not reported an error yet. Neither a win nor a dropped query lowers it.
  size_t pending = 0;
  bool over = false;
  std::optional<std::pair<std::string, udp::endpoint>> winner;
  std::optional<zev_common::Error> last_error;
};

// Shares ownership of the race because a dropped query resumes after query_public_ipv6_via_stun
// has already returned.
asio::awaitable<void> race_one(std::shared_ptr<StunRace> race, size_t index, std::string server) {
  std::optional<Result<std::pair<std::string, udp::endpoint>>> result;
  try {
    result = co_await stun_ipv6_probe(std::move(server));
  } catch (const std::exception&) {
    // Dropped by the end of the race: its wait was cancelled.
  }
  // Cleared before the early return, so that the cancelling loop signals only queries still in
  // flight.
  race->running[index] = false;
  if (race->over || !result) co_return;
  if (*result) {
    race->winner = std::move(**result);
    race->over = true;
    race->finished.cancel();
  } else {
    race->last_error = std::move(result->error());
    // With three servers, two errors take this from 3 to 1 and the race goes on; the third takes
    // it to 0 and wakes the waiter, with that third error left to be logged.
    if (--race->pending == 0) {
      race->over = true;
      race->finished.cancel();
    }
  }
}

}  // namespace

PublicIpv6Probe& PUBLIC_IPV6_PROBE() {
  static PublicIpv6Probe probe;
  return probe;
}

std::optional<udp::endpoint> public_ipv6_address() {
  auto& probe = PUBLIC_IPV6_PROBE();
  std::lock_guard guard(probe.lock);
  return probe.public_address;
}

void reset_public_ipv6_probe() {
  auto& probe = PUBLIC_IPV6_PROBE();
  std::lock_guard guard(probe.lock);
  probe.public_address.reset();
  probe.last_probe.reset();
}

bool is_global_unicast_v6(const asio::ip::address& address) {
  // The mask keeps the top three bits, which must be 001: 2001:: passes (0x20), while fe80:: and
  // fd00:: fail (both give 0xE0).
  return address.is_v6() && (address.to_v6().to_bytes()[0] & 0xE0) == 0x20;
}

std::vector<std::string> stun_servers_from(const std::vector<std::string>& ice_servers) {
  std::vector<std::string> servers;
  for (const auto& entry : ice_servers) {
    // "stun:host:3478" becomes "host:3478"; entries with another scheme are skipped.
    if (entry.starts_with("stun:")) servers.push_back(entry.substr(5));
  }
  return servers;
}

void probe_public_ipv6() {
  try {
    asio::io_context io(1);
    asio::co_spawn(io, check_public_ipv6_locally(), asio::detached);
    // Returns only when no work is left, so the STUN step that the first coroutine spawns detached
    // also finishes before the context is destroyed.
    io.run();
  } catch (const std::exception& e) {
    ZEV_ERROR(kLogCommon, "Failed to run the public IPv6 probe: {}", e.what());
  }
}

asio::awaitable<bool> check_public_ipv6_locally() {
  const NatSettings& settings = nat_settings();
  {
    auto& probe = PUBLIC_IPV6_PROBE();
    std::lock_guard guard(probe.lock);
    const auto now = std::chrono::steady_clock::now();
    // Test and update happen under one lock, so two threads cannot both start a probe. The start
    // time is recorded before any outcome is known, so a failed probe uses up the interval too.
    if (probe.last_probe && now - *probe.last_probe < settings.ipv6_probe_interval) co_return false;
    probe.last_probe = now;
  }

  auto executor = co_await asio::this_coro::executor;
  udp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v6::any(), 0), ec);
  // Connecting a datagram socket sends nothing; it only picks the route and source address.
  if (!ec) socket.connect(settings.ipv6_route_target, ec);
  udp::endpoint local;
  if (!ec) local = socket.local_endpoint(ec);
  socket.close();
  if (ec) {
    ZEV_WARN(kLogCommon, "Failed to bind IPv6 socket: {}", zev_common::io_error(ec).message);
  } else if (is_global_unicast_v6(local.address())) {
    // store_address zeroes the port of its own copy only; this one is for the log line.
    local.port(0);
    store_address(local);
    ZEV_DEBUG(kLogCommon, "Found public IPv6 address locally: {}", udp_endpoint_text(local));
  }
  // Runs even when the local step failed or found no global unicast address. A winner overwrites
  // the address stored above; a race without one leaves it in place.
  asio::co_spawn(executor, query_public_ipv6_via_stun(), asio::detached);
  co_return true;
}

asio::awaitable<void> query_public_ipv6_via_stun() {
  const uint64_t limit_ms = nat_settings().stun_race_limit_ms;
  const auto servers = stun_servers_from(nat_settings().ice_servers);
  auto executor = co_await asio::this_coro::executor;
  auto race = std::make_shared<StunRace>(executor, servers.size());
  race->pending = servers.size();
  race->over = servers.empty();
  // One deadline covers the whole race, whatever the number of servers.
  race->finished.expires_at(zev_common::deadline_after_ms(limit_ms, std::chrono::steady_clock::now()));
  for (size_t i = 0; i < servers.size(); ++i) {
    asio::co_spawn(executor, race_one(race, i, servers[i]),
                   asio::bind_cancellation_slot(race->signals[i].slot(), asio::detached));
  }
  bool timed_out = false;
  // Cancelling a timer wakes only a wait already begun. A race that is over by now, as with an
  // empty server list, would otherwise sit out the whole limit.
  if (!race->over) {
    auto [ec] = co_await race->finished.async_wait(asio::as_tuple(asio::use_awaitable));
    // The wait ends without an error only when the timer ran out; a cancel ends it with
    // operation_aborted.
    timed_out = !ec;
  }
  // Set before the signals go out, so that a query returning late changes neither the winner nor
  // the last error.
  race->over = true;
  for (size_t i = 0; i < servers.size(); ++i) {
    if (race->running[i]) race->signals[i].emit(asio::cancellation_type::terminal);
  }

  // Tested before the time-out, so an answer that arrives just as the timer expires still counts.
  if (race->winner) {
    auto& [server, address] = *race->winner;
    address.port(0);
    store_address(address);
    ZEV_DEBUG(kLogCommon, "Found public IPv6 address via STUN server {}: {}", server, udp_endpoint_text(address));
  } else if (timed_out) {
    ZEV_WARN(kLogCommon, "No STUN server answered for IPv6 within {}ms", limit_ms);
  } else {
    ZEV_ERROR(kLogCommon, "Failed to get public IPv6 address: {}",
              race->last_error ? race->last_error->message : std::string("no STUN server"));
  }
}

// Takes the text by value because the coroutine needs it across suspensions and hands it back with
// the result. The IPv6 socket is opened before the name is resolved, so a system without IPv6
// fails before any DNS query.
asio::awaitable<Result<std::pair<std::string, udp::endpoint>>> stun_ipv6_probe(std::string server) {
  auto executor = co_await asio::this_coro::executor;
  udp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v6::any(), 0), ec);
  if (ec) co_return std::unexpected(zev_common::io_error(ec));

  const auto parts = zev_common::split_host_port(server);
  if (!parts) co_return fail(zev_common::ErrorKind::InvalidInput, "invalid socket address");
  udp::resolver resolver(executor);
  auto [resolve_ec, results] = co_await resolver.async_resolve(parts->first, parts->second,
                                                               udp::resolver::numeric_service,
                                                               asio::as_tuple(asio::use_awaitable));
  if (resolve_ec) co_return std::unexpected(zev_common::io_error(resolve_ec));
  std::optional<udp::endpoint> target;
  for (const auto& entry : results) {
    // The lookup may return IPv4 addresses as well, which this IPv6 socket cannot send to; the
    // first IPv6 one is used.
    if (entry.endpoint().address().is_v6()) {
      target = entry.endpoint();
      break;
    }
  }
  if (!target) co_return fail("Failed to resolve STUN ipv6 server address: " + server);

  const NatSettings& settings = nat_settings();
  StunSettings stun{.software = zev_common::config::APP_NAME(),
                    .timeout = settings.stun_timeout,
                    .retransmit_interval = settings.stun_retransmit_interval};
  auto mapped = co_await stun_binding(socket, *target, std::move(stun));
  if (!mapped) co_return std::unexpected(std::move(mapped.error()));
  // The address comes from the server's reply, so its family is checked before it can reach the
  // IPv6 record.
  if (!mapped->address().is_v6()) {
    co_return fail("STUN server returned non-IPv6 address: " + udp_endpoint_text(*mapped));
  }
  co_return std::pair{std::move(server), *mapped};
}

}  // namespace common
