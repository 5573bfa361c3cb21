/*
 * Chooses the server to contact from overrides, options, the stored configuration and a built-in
 * host, in that order of preference. Latency measurements feed the choice: each one goes into a
 * shared table, and the fastest answering host is written to Config2, where
 * rendezvous_server_address finds it when no override is set. The table has its own mutex,
 * separate from the access to Config2.
 */
#include "zev_common/config/rendezvous_servers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zev_common/config/config2.h"
#include "zev_common/config/options.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/logger.h"

namespace zev_common::config {

std::string ServerOverride::get() const {
  std::shared_lock guard(lock_);
  return value_;
}

void ServerOverride::set(std::string value) {
  std::unique_lock guard(lock_);
  value_ = std::move(value);
}

ServerOverride& PRIMARY_SERVER_OVERRIDE() {
  static ServerOverride value;
  return value;
}

ServerOverride& FALLBACK_SERVER_OVERRIDE() {
  static ServerOverride value;
  return value;
}

ServerLatencies& SERVER_LATENCIES() {
  static ServerLatencies latencies;
  return latencies;
}

std::vector<std::string> get_rendezvous_servers() {
  for (auto candidate : {PRIMARY_SERVER_OVERRIDE().get(), get_option("custom-rendezvous-server"),
                         FALLBACK_SERVER_OVERRIDE().get()}) {
    // The first non-empty candidate is returned alone; the option list is then not looked at.
    if (!candidate.empty()) return {candidate};
  }
  // A serial of 3 or less skips the option list and leads to the built-in host.
  if (CONFIG2().read([](const Config2& c) { return c.serial; }) > 3) {
    std::vector<std::string> servers;
    const std::string list = get_option("rendezvous-servers");
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = list.find(',', start);
      // A piece without a dot is dropped, which also removes empty pieces: "a.b,,c" yields only
      // "a.b". Spaces are kept.
      std::string piece = list.substr(start, comma == std::string::npos ? comma : comma - start);
      if (piece.find('.') != std::string::npos) servers.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!servers.empty()) return servers;
  }
  return {builtin_rendezvous_host()};
}

std::string rendezvous_server_address() {
  std::string address;
  for (auto candidate : {PRIMARY_SERVER_OVERRIDE().get(), get_option("custom-rendezvous-server"),
                         FALLBACK_SERVER_OVERRIDE().get(),
                         CONFIG2().read([](const Config2& c) { return c.rendezvous_server; })}) {
    if (!candidate.empty()) {
      address = std::move(candidate);
      break;
    }
  }
  // front() is valid because get_rendezvous_servers returns at least one entry on each path.
  if (address.empty()) address = get_rendezvous_servers().front();
  if (address.find(':') == std::string::npos) address += ":" + std::to_string(kRendezvousPort);
  return address;
}

int32_t get_serial() {
  // The floor is the highest serial that still ignores the option list: 0 gives 3, 5 stays 5.
  return std::max(3, CONFIG2().read([](const Config2& c) { return c.serial; }));
}

int32_t get_nat_type() {
  return CONFIG2().read([](const Config2& c) { return c.nat_type; });
}

void set_nat_type(int32_t nat_type) {
  CONFIG2().write([&](Config2& c) {
    // An unchanged value returns early and spares a store.
    if (c.nat_type == nat_type) return;
    c.nat_type = nat_type;
    store_config2(c);
  });
}

void clear_server_latencies() {
  auto& table = SERVER_LATENCIES();
  std::lock_guard guard(table.lock);
  table.latencies.clear();
}

void update_server_latency(const std::string& host, int64_t latency) {
  auto& table = SERVER_LATENCIES();
  std::optional<std::pair<std::string, int64_t>> fastest;
  {
    std::lock_guard guard(table.lock);
    table.latencies.insert_or_assign(host, latency);
    for (const auto& [name, value] : table.latencies) {
      // Hosts that did not answer cannot win, and a tie keeps the first in key order: a=40, b=0,
      // c=40 picks a.
      if (value > 0 && (!fastest || value < fastest->second)) fastest.emplace(name, value);
    }
  }
  if (!fastest) return;
  // table.lock is released by now because the callback takes it again to log the table; std::mutex
  // cannot be locked twice by one thread.
  CONFIG2().write([&](Config2& c) {
    if (c.rendezvous_server == fastest->first) return;
    ZEV_DEBUG(kLogConfig, "Update rendezvous_server in config to {}", fastest->first);
    {
      std::lock_guard guard(table.lock);
      ZEV_DEBUG(kLogConfig, "{}", table.latencies);
    }
    c.rendezvous_server = fastest->first;
    store_config2(c);
  });
}

int64_t rendezvous_online_state() {
  auto& table = SERVER_LATENCIES();
  std::lock_guard guard(table.lock);
  int64_t best = 0;
  bool any = false;
  for (const auto& [name, value] : table.latencies) {
    // The flag lets the first entry replace the initial 0, so a table of -3 and -1 gives -1, not
    // 0.
    if (!any || value > best) best = value;
    any = true;
  }
  return best;
}

}  // namespace zev_common::config
