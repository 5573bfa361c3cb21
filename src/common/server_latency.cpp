/*
 * Times a TCP connection to each configured rendezvous server and hands the results to the
 * configuration. The thread body blocks on an io_context of its own while one coroutine starts a
 * measurement per server and sleeps until a shared counter reaches zero. That counter is a plain
 * integer, so the measurements have to run on a single thread, as they do on that one-thread
 * runtime.
 */
#include "common/server_latency.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "common/common_log.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/logger.h"
#include "zev_common/socket_client/socket_client.h"

namespace common {
namespace {

namespace config = zev_common::config;

}  // namespace

ServerLatencySettings& server_latency_settings() {
  static ServerLatencySettings settings;
  return settings;
}

void latency_test_thread() {
  std::optional<asio::io_context> runtime;
  try {
    // Built inside an optional so that a constructor that throws is logged here instead of
    // escaping from the thread's body.
    runtime.emplace(1);
  } catch (const std::exception& e) {
    ZEV_ERROR(kLogCommon, "Failed building the Runtime: {}", e.what());
    return;
  }
  asio::co_spawn(*runtime, test_rendezvous_servers(), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      ZEV_ERROR(kLogCommon, "rendezvous server latency test: {}", e.what());
    }
  });
  runtime->run();
}

asio::awaitable<void> test_rendezvous_servers() {
  const std::vector<std::string> servers = config::get_rendezvous_servers();
  if (servers.size() < 2) co_return;

  auto executor = co_await asio::this_coro::executor;
  // Woken (cancelled) when the last measurement has finished, however it finished.
  auto all_done = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  // Holds the full count before the first measurement starts, so one that ends early cannot bring
  // it to zero too soon.
  auto pending = std::make_shared<size_t>(servers.size());
  for (const std::string& server : servers) {
    // The handler ignores the exception it is given, so a measurement that throws still counts
    // down and cannot leave the waiter asleep.
    asio::co_spawn(executor, test_one_rendezvous_server(server), [all_done, pending](std::exception_ptr) {
      if (--*pending == 0) all_done->cancel();
    });
  }
  // The timer has no real expiry, so cancel() is what ends the wait. Testing the counter first
  // matters: a cancel() before the wait begins wakes nobody. The cancellation arrives as an error
  // code, which redirect_error stores instead of throwing.
  while (*pending > 0) {
    boost::system::error_code ignored;
    co_await all_done->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  config::clear_server_latencies();
}

asio::awaitable<void> test_one_rendezvous_server(std::string server) {
  const auto start = std::chrono::steady_clock::now();
  const std::string target = zev_common::host_with_port(server, config::kRendezvousPort);
  bool connected = false;
  {
    // Dropped at once: only the set-up is timed.
    auto stream = co_await zev_common::connect_tcp(target, server_latency_settings().connect_timeout_ms);
    connected = stream.has_value();
  }
  if (!connected) {
    config::update_server_latency(server, -1);
    co_return;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  config::update_server_latency(server, std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

}  // namespace common
