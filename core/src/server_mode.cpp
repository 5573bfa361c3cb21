#include "server_mode.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "ipc/data.h"
#include "ipc/ipc_client.h"
#include "ipc/ipc_connection.h"
#include "ipc/ipc_server.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/process_logger.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/logger.h"

namespace corvalis_core {
namespace {

namespace asio = boost::asio;
namespace cfg = zev_common::config;
namespace data = ipc::data;

constexpr std::string_view kLogServer = "corvalis_core::server";
// Connect to, and answer from, the root service's endpoint.
constexpr uint64_t kServiceTimeoutMs = 1000;

// State of the endpoint's runtime, touched on its one thread only.
struct ServerState {
  // Connections of the application that announced an open session and are still open.
  int open_sessions = 0;
  // One push to the service at a time; a change that comes meanwhile is pushed after it.
  bool pushing = false;
  bool push_again = false;
};
ServerState g_state;

// One exchange with the root service: nullopt when there is no service to ask, or it did
// not answer in time. Its absence is normal (nobody installed it), so it is told quietly.
asio::awaitable<std::optional<ipc::Data>> ask_service(ipc::Data message) {
  auto connection = co_await ipc::ipc_connect_service(kServiceTimeoutMs);
  if (!connection) {
    if (connection.error().unavailable)
      ZEV_INFO(kLogServer, "No service to synchronise the configuration with");
    else
      ZEV_WARN(kLogServer, "Refused the service endpoint: {}", connection.error().debug());
    co_return std::nullopt;
  }
  if (auto sent = co_await ipc::ipc_send(*connection, message); !sent) {
    ZEV_WARN(kLogServer, "Failed to send to the service: {}", sent.error().message);
    co_return std::nullopt;
  }
  auto answer = co_await ipc::ipc_next_timeout(*connection, kServiceTimeoutMs);
  if (!answer || !*answer) {
    ZEV_WARN(kLogServer, "No answer from the service: {}", answer ? "not a message" : answer.error().message);
    co_return std::nullopt;
  }
  co_return std::move(**answer);
}

bool refused_by_service(const std::optional<ipc::Data>& answer) {
  if (const auto* refusal = answer ? std::get_if<data::SecurityConfigError>(&*answer) : nullptr) {
    ZEV_WARN(kLogServer, "The service refused the configuration: {}", refusal->value);
    return true;
  }
  return false;
}

// At start the service's records are asked for; the NAT type and the local address that the
// service found out are what this side takes over.
asio::awaitable<void> take_over_service_findings() {
  ipc::Data query = data::SyncConfig{};
  auto answer = co_await ask_service(std::move(query));
  if (!answer || refused_by_service(answer)) co_return;
  const auto* sync = std::get_if<data::SyncConfig>(&*answer);
  if (!sync || !sync->value) co_return;
  const cfg::Config2& theirs = (*sync->value)->second;
  if (theirs.nat_type != cfg::get_nat_type()) cfg::set_nat_type(theirs.nat_type);
  const auto address = theirs.options.find("local-ip-addr");
  const std::string their_address = address == theirs.options.end() ? std::string() : address->second;
  if (their_address != cfg::get_option("local-ip-addr")) cfg::set_option("local-ip-addr", their_address);
  ZEV_INFO(kLogServer, "Took over the configuration of the service");
}

// The application's processes write the user's files themselves: what this process holds of
// them is read anew before it is answered, stored over or sent, so that nothing the
// application wrote meanwhile is lost.
void reload_user_records() {
  cfg::CONFIG().reset();
  cfg::CONFIG2().reset();
}

asio::awaitable<void> push_configuration_once() {
  reload_user_records();
  // Named, not a temporary of the co_await: GCC 12 destroys such a temporary twice.
  ipc::Data records =
      data::SyncConfig{ipc::Boxed<ipc::SyncConfigPair>(ipc::SyncConfigPair{cfg::get_config(), cfg::get_config2()})};
  auto answer = co_await ask_service(std::move(records));
  if (!answer || refused_by_service(answer)) co_return;
  if (std::holds_alternative<data::SyncConfig>(*answer))
    ZEV_INFO(kLogServer, "Synchronised the configuration with the service");
}

// Sends the records as they are now; a change during a push is sent by a push of its own after it.
asio::awaitable<void> push_configuration() {
  g_state.push_again = true;
  if (g_state.pushing) co_return;
  g_state.pushing = true;
  while (std::exchange(g_state.push_again, false)) co_await push_configuration_once();
  g_state.pushing = false;
}

// A session of the application lasts as long as the connection that announced it: the
// connection's end (also when the application dies) or its Disconnected ends it.
asio::awaitable<void> hold_session(ipc::IpcConnection& connection) {
  ++g_state.open_sessions;
  while (true) {
    auto next = co_await ipc::ipc_next(connection);
    if (!next) break;
    if (*next && std::holds_alternative<data::Disconnected>(**next)) break;
  }
  --g_state.open_sessions;
}

asio::awaitable<void> handle(ipc::IpcConnection& connection, ipc::Data& message) {
  if (auto* options = std::get_if<data::Options>(&message)) {
    reload_user_records();
    if (!options->value) {
      const auto stored = cfg::get_options();
      const ipc::Data answer = data::Options{ipc::TextMap(stored.begin(), stored.end())};
      (void)co_await ipc::ipc_send(connection, answer);
      co_return;
    }
    cfg::set_options(cfg::OptionMap(options->value->begin(), options->value->end()));
    co_await push_configuration();
    co_return;
  }
  if (std::holds_alternative<data::HasNoActiveConns>(message)) {
    const ipc::Data answer = data::HasNoActiveConns{g_state.open_sessions == 0};
    (void)co_await ipc::ipc_send(connection, answer);
    co_return;
  }
  if (std::holds_alternative<data::Login>(message)) co_await hold_session(connection);
}

// Whether another process serves this user's main endpoint and answers there.
bool another_server_serves() {
  asio::io_context io(1);
  auto alive = asio::co_spawn(io, ipc::ipc_server_alive_probe(""), asio::use_future);
  io.run();
  return alive.get();
}

}  // namespace

int run_server_mode() {
  // A stop request waits until the endpoint catches it, so one that comes during start-up
  // still stops the process cleanly.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A client that goes away while it is answered must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  cfg::setup_logging("server", false);
  int status = 0;
  if (another_server_serves()) {
    ZEV_INFO(kLogServer, "Another server process serves {}; this one exits", cfg::ipc_socket_path(""));
  } else {
    ipc::IpcEndpointServices endpoint{handle, [] { return false; }, take_over_service_findings};
    auto served = ipc::run_ipc_service_until("", std::move(endpoint), {SIGTERM, SIGINT});
    if (served) {
      ZEV_INFO(kLogServer, "Server stopped by signal {}", *served);
    } else {
      ZEV_ERROR(kLogServer, "Failed to serve the main ipc endpoint: {}", served.error().message);
      status = 1;
    }
  }
  // Nothing of the process runs on: what was logged goes to disk, and it ends without the
  // static destructors.
  if (auto logger = zev_common::process_logger()) logger->flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace corvalis_core
