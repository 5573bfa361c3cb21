#include "service_entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/custom_client.h"
#include "common/process_role.h"
#include "common/server_latency.h"
#include "common/switch_grant.h"
#include "handler/ipc_handler.h"
#include "ipc/ipc_server.h"
#include "macos_integration/launchd_plists.h"
#include "privacy_mode/privacy_mode.h"
#include "server/input_service.h"
#include "service_hooks.h"
#include "trusted_devices/trusted_device_options_async.h"
#include "trusted_devices/trusted_devices.h"
#include "updater/root_updater.h"
#include "zev_common/config/process_logger.h"
#include "zev_common/logger.h"
#include "zev_common/result.h"

namespace service {

namespace {

constexpr std::string_view kLogPlatform = "service::platform";
constexpr std::string_view kLogUpdater = "service::updater";
constexpr std::string_view kUpdaterThreadName = "amberlyn-auto-update";

void root_update_thread() { updater::root_update_scheduler(); }

void start_updater_thread() {
  try {
    std::thread updater([] {
      // The system keeps 15 bytes of a thread's name.
      const std::string name(kUpdaterThreadName.substr(0, 15));
      ::pthread_setname_np(::pthread_self(), name.c_str());
      root_update_thread();
    });
    updater.detach();
  } catch (const std::system_error& e) {
    ZEV_ERROR(kLogUpdater, "[root-update] Failed to start scheduler thread: {}",
              e.code().message());
  }
}

// Runs `body` on a detached thread of its own; a thread that cannot be made
// is logged, never thrown into the handler.
template <class Body>
void detached(std::string_view what, Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    ZEV_ERROR(kLogPlatform, "Failed to start {}: {}", what, e.code().message());
  }
}

// The handler's work that the service's own modules do: the trusted-device
// store, the rendezvous latency test, the side-switch grant registration,
// privacy mode and the input service. The application quit stays a no-op.
handler::HandlerServices service_handler_services() {
  handler::HandlerServices services;
  auto& trusted = services.trusted_devices;
  trusted.store_synced_config = [](ipc::ConfigRecord config, ipc::Config2Record config2) {
    return trusted_devices::store_synced_config_task(std::move(config), std::move(config2));
  };
  trusted.management = [](ipc::TrustedDeviceCommand command) {
    return trusted_devices::trusted_device_management_task(command);
  };
  trusted.set_permanent_password = [](std::string password, bool would_change) {
    return trusted_devices::set_permanent_password_task(password, would_change);
  };
  trusted.set_salt = [](std::string salt, bool changed) {
    return trusted_devices::set_salt_task(salt, changed);
  };
  trusted.options_changed = [](const ipc::TextMap& options) {
    return trusted_devices::on_trusted_device_options_changed(
        trusted_devices::OptionMap(options.begin(), options.end()));
  };

  auto& neighbours = services.neighbours;
  // The handler already gives the test a thread of its own.
  neighbours.test_rendezvous_servers = [] { common::latency_test_thread(); };
  neighbours.spawn_switch_grant_registration = [](std::string uuid) {
    detached("the switch-grant registration", [uuid = std::move(uuid)]() mutable {
      boost::asio::io_context io;
      common::spawn_switch_grant_registration(io.get_executor(), std::move(uuid));
      io.run();
    });
  };
  neighbours.switch_privacy_mode_impl = [](std::string key) { privacy_mode::switch_privacy_mode_impl(key); };
  neighbours.privacy_mode_turn_off_current = [] {
    privacy_mode::privacy_mode_turn_off_current(0, privacy_mode::PrivacyModeState::OffByPeer);
  };
  neighbours.fix_key_down_timeout_at_exit = [] { server::input_service::fix_key_down_timeout_at_exit(); };
  return services;
}

}  // namespace

bool start_service_entry() {
  ZEV_INFO(kLogPlatform, "Username: {}", common::console_user_name());
  install_service_hooks();
  start_updater_thread();
  ipc::IpcEndpointServices endpoint{handler::message_handler(service_handler_services()),
                                    [] { return common::is_installed_in_applications(); }};
  auto served = ipc::run_ipc_service_until("_service", std::move(endpoint), {SIGTERM, SIGINT});
  if (!served) {
    ZEV_ERROR(kLogPlatform, "Failed to start ipc_service: {}", served.error().message);
    return false;
  }
  ZEV_INFO(kLogPlatform, "Service stopped by signal {}", *served);
  return true;
}

int service_main(const std::vector<std::string>& args) {
  // A stop request waits until the endpoint catches it (on this thread: the
  // threads started from here keep it blocked), so one that comes during
  // start-up still ends the service cleanly.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // The names and settings a custom build brings are in force before
  // anything derives a path from them.
  common::load_custom_client_config();
  if (args.size() >= 2 && args[1] == "--write-plists") {
    if (auto written = macos_integration::write_plists(); !written) {
      std::fprintf(stderr, "Failed to write plists: %s\n", written.error().message.c_str());
      return 1;
    }
    return 0;
  }
  // A client that goes away while it is answered must not end the service.
  ::signal(SIGPIPE, SIG_IGN);
  // The files keep the name of the program launchd starts, which runs this
  // one (service-daemon) beside it.
  zev_common::config::setup_logging("service", false, "service");
  const int status = start_service_entry() ? 0 : 1;
  // The updater and the other detached threads may still be logging: static
  // destructors would tear the logger and what it writes through down under
  // them. What was logged goes to disk, and the process ends without them.
  if (auto logger = zev_common::process_logger()) logger->flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace service
