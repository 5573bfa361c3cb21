/*
 * Runs a real IPC endpoint inside the test process and drives it with clients in processes of
 * their own. ServerThread opens the listener on the constructing thread, then serves it from a
 * background thread until destroyed. EndpointTest gives each test its own app name, home folder,
 * settings and log file, and undoes them afterwards. Its clients are this same executable started
 * again, which main recognises by "--as-client" before any test framework code runs.
 */
#include "endpoint_fixture.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstring>

#include "common/custom_client.h"
#include "handler/ipc_handler.h"
#include "ipc/blocking_pool.h"
#include "ipc/console_owner.h"
#include "ipc/ipc_auth.h"
#include "ipc/ipc_server_settings.h"
#include "ipc/unix_credentials/unix_credentials.h"
#include "service_client.h"
#include "service_test_support.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/settings_maps.h"

namespace service::testing {

namespace asio = boost::asio;
namespace config = zev_common::config;

namespace {

// Carries the result out of the coroutine; `out` must stay alive until the operation has finished.
template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> operation, std::optional<T>* out) {
  out->emplace(co_await std::move(operation));
}

// Runs `operation` on `io` to completion; `io` is ready to run more afterwards.
template <class T>
T run_to_end(asio::io_context& io, asio::awaitable<T> operation) {
  std::optional<T> value;
  // A failure is rethrown from the completion handler, so it leaves through io.run() and the empty
  // optional is never dereferenced.
  asio::co_spawn(io, store_result(std::move(operation), &value), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  // A context that ran out of work counts as stopped, and run() would return at once without this.
  io.restart();
  io.run();
  return std::move(*value);
}

}  // namespace

ServerThread::ServerThread(std::string postfix) {
  // Opened before the thread exists, so a failure is already in setup_ when the constructor
  // returns, and no thread is started.
  auto listener = run_to_end(io_, ipc::ipc_new_listener(postfix));
  if (!listener) {
    setup_ = std::unexpected(listener.error());
    return;
  }
  ipc::IpcEndpointServices services{handler::message_handler({}),
                                    [] { return common::is_installed_in_applications(); }};
  // Queued before the thread calls run(), which would otherwise find no work and return.
  asio::co_spawn(io_, ipc::ipc_accept_loop(std::move(*listener), postfix, std::move(services)),
                 asio::detached);
  io_.restart();
  thread_ = std::thread([this] { io_.run(); });
}

ServerThread::~ServerThread() {
  // Stopping first makes run() return even with the accept loop pending; after a failed setup
  // there is no thread to join.
  io_.stop();
  if (thread_.joinable()) thread_.join();
  ipc::wait_for_blocking_work();
}

void EndpointTest::SetUp() {
  static int counter = 0;
  home_.emplace("amberlyn-endpoint");
  temp_ = home_->path();
  // Room for 65534 to reach what the test puts here.
  std::filesystem::permissions(temp_, std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  // Process id and counter keep names apart between parallel runs and successive tests: the second
  // test of process 4321 gets "AmbEnd4321n2".
  app_name_ = "AmbEnd" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
  config::set_app_name(app_name_);
  config::reset_settings_maps();
  config::reset_config_state();
  config::reset_config2_state();
  ipc::ipc_server_settings() = {};
  ipc::console_owner_settings() = {temp_ / "seat0", temp_ / "active-tty", "/dev"};
  // The throttles outlive a test, so what an earlier one used up would otherwise count against
  // this one.
  ipc::main_admission_throttle().reset();
  ipc::service_admission_throttle().reset();
  ipc::executable_mismatch_throttle().reset();
  ipc::sync_client_throttle().reset();

  zev_common::LoggerSettings settings;
  settings.folder = temp_ / "logs";
  settings.base_name = "endpoint";
  auto logger =
      zev_common::FileLogger::create(settings, zev_common::parse_log_filter("trace").filter, false);
  ASSERT_TRUE(logger);
  logger_ = *logger;
  log_file_ = settings.folder / "endpoint_rCURRENT.log";
  zev_common::set_process_logger(logger_);
}

void EndpointTest::TearDown() {
  // Detached before the home folder goes, so later log lines are not sent to a file in a removed
  // folder.
  zev_common::set_process_logger(nullptr);
  logger_.reset();
  ipc::ipc_server_settings() = {};
  ipc::console_owner_settings() = {};
  config::reset_config_state();
  config::reset_config2_state();
  config::reset_settings_maps();
  config::set_app_name(std::string(config::kBuiltinAppName));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
    // The dash ends the name, so cleaning up after "n1" does not also match "n10".
    if (entry.path().filename().native().starts_with(app_name_ + "-"))
      std::filesystem::remove_all(entry.path(), ec);
  }
  home_.reset();
}

std::string EndpointTest::log_text() {
  logger_->flush();
  return read_text(log_file_);
}

zev_common::Status EndpointTest::new_listener(const std::string& postfix) {
  asio::io_context io;
  // Only the outcome is reported. The listener is declared after `io` and so is destroyed before
  // the context it uses.
  auto listener = run_to_end(io, ipc::ipc_new_listener(postfix));
  if (!listener) return std::unexpected(listener.error());
  return {};
}

std::vector<std::string> EndpointTest::client(uint32_t uid, const std::string& message, int count,
                                              const std::string& main_socket) {
  auto self = ipc::current_executable_path();
  if (!self) return {"no executable"};
  std::vector<std::string> args{"--as-client", std::to_string(uid), service_socket(), message,
                                std::to_string(count)};
  if (!main_socket.empty()) args.push_back(main_socket);
  return run_client(*self, args);
}

// Takes effect through the seat0 path that SetUp put in the console-owner settings.
void EndpointTest::set_console_owner(uint32_t uid) {
  write_text(temp_ / "seat0", "ACTIVE_UID=" + std::to_string(uid) + "\n");
}

}  // namespace service::testing

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--as-client") == 0) {
    // Skipping the program path and the flag leaves the uid as the first argument, in the order
    // client() built them.
    return service::testing::run_service_client(std::vector<std::string>(argv + 2, argv + argc));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
