/*
 * Puts a test on one end of a connected socket pair and the message handler on the other, and
 * gives each handler test fresh process-wide state. The connection task runs on the peer's own
 * thread. Sends and receives are coroutines spawned on that same context, and the test thread
 * blocks on their futures, so the client socket is used there alone once the thread has started.
 * The fixture sets up the home and application name before it resets the settings and opens the
 * log.
 */
#include "handler_harness.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_future.hpp>

#include "handler/ipc_handler.h"
#include "ipc/ipc_auth.h"
#include "ipc/ipc_connection_task.h"
#include "ipc/ipc_server_settings.h"
#include "rendezvous_mediator/restart_flags.h"
#include "scrap/hwcodec.h"
#include "server/audio_service.h"
#include "server/connection_state.h"
#include "service_test_support.h"
#include "ui_interface/ui_cached_options.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/local_config.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/password_security/password_security.h"

namespace service::testing {

namespace asio = boost::asio;
namespace config = zev_common::config;

HandlerPeer::HandlerPeer(const handler::HandlerServices& services, std::string postfix) {
  ipc::UnixSocket client(io_), server(io_);
  asio::local::connect_pair(client, server);
  // Named arguments: a coroutine's temporaries are where the compiler errs.
  ipc::IpcConnection connection(std::move(server));
  ipc::MessageHandler handle = [&services](ipc::IpcConnection& c, ipc::Data& message) {
    return handler::ipc_handle(services, c, message);
  };
  asio::co_spawn(io_, ipc::ipc_connection_task(std::move(connection), postfix, std::move(handle)),
                 asio::detached);
  // The client end has to be in place before the thread starts, since nothing else orders the two
  // threads here.
  client_.emplace(std::move(client));
  // Without the guard run() would return as soon as the connection task ended, and a later send or
  // next would wait forever on a future nobody completes.
  guard_.emplace(asio::make_work_guard(io_));
  thread_ = std::thread([this] {
    io_.run();
    // A std::thread has no join with a time limit, so the destructor waits on this promise
    // instead.
    ran_.set_value();
  });
}

HandlerPeer::~HandlerPeer() {
  // The handler may still be awaiting work on the blocking pool, which comes
  // back to this context: the context runs until that is done and the
  // handler has seen the connection end, and only a handler that hangs is
  // cut short.
  asio::post(io_, [this] { client_.reset(); });
  // With the guard gone, run() returns once the last pending work is done, here the closing of the
  // client and the connection task it ends.
  guard_.reset();
  if (ran_.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) io_.stop();
  thread_.join();
}

bool HandlerPeer::send(const ipc::Data& message) {
  // Blocks until the message is written, so it must not be called from the peer's own thread,
  // which has to run the coroutine.
  return asio::co_spawn(io_, ipc::ipc_send(*client_, message), asio::use_future).get().has_value();
}

ipc::IpcReceive HandlerPeer::next(uint64_t timeout_ms) {
  return asio::co_spawn(io_, ipc::ipc_next_timeout(*client_, timeout_ms), asio::use_future).get();
}

ipc::IpcReceive HandlerPeer::ask(const ipc::Data& message) {
  if (!send(message)) return zev_common::fail("send failed");
  return next();
}

void HandlerTest::SetUp() {
  static int counter = 0;
  home_.emplace("amberlyn-handler");
  // The process id keeps parallel test programs apart and the counter the tests within one: the
  // second test of process 4321 is AmbHdl4321n2.
  app_name_ = "AmbHdl" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
  config::set_app_name(app_name_);
  config::reset_settings_maps();
  config::reset_config_state();
  config::reset_config2_state();
  ipc::ipc_server_settings() = {};
  ipc::sync_client_throttle().reset();
  server::reset_connection_state();
  server::reset_audio_state();
  scrap::hwcodec::reset_hwcodec_state();
  ui_interface::refresh_ui_cached_options();

  zev_common::LoggerSettings settings;
  settings.folder = home_->path() / "logs";
  settings.base_name = "handler";
  auto logger =
      zev_common::FileLogger::create(settings, zev_common::parse_log_filter("trace").filter, false);
  ASSERT_TRUE(logger);
  logger_ = *logger;
  log_file_ = settings.folder / "handler_rCURRENT.log";
  zev_common::set_process_logger(logger_);
}

void HandlerTest::TearDown() {
  zev_common::set_process_logger(nullptr);
  logger_.reset();
  ipc::ipc_server_settings() = {};
  config::reset_config_state();
  config::reset_config2_state();
  config::reset_settings_maps();
  config::set_app_name(std::string(config::kBuiltinAppName));
  home_.reset();
}

std::string HandlerTest::log_text() {
  // Flushed first, so that lines still buffered are in the file when it is read.
  logger_->flush();
  return read_text(log_file_);
}

size_t HandlerTest::log_count(const std::string& needle) { return lines_with(log_text(), needle).size(); }

// Two layers are told apart: a failed receive gives its error, and a received message that holds
// no value gives "unreadable".
std::string text_of(const ipc::IpcReceive& received) {
  if (!received) return "error " + received.error().message;
  if (!*received) return "unreadable";
  return ipc::encode_data(**received);
}

}  // namespace service::testing
