#include "service_entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "common/custom_client.h"
#include "common/process_role.h"
#include "ipc/ipc_server.h"
#include "macos_integration/launchd_plists.h"
#include "service_hooks.h"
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

}  // namespace

bool start_service_entry() {
  ZEV_INFO(kLogPlatform, "Username: {}", common::console_user_name());
  install_service_hooks();
  start_updater_thread();
  auto served = ipc::run_ipc_service("_service");
  if (!served) {
    ZEV_ERROR(kLogPlatform, "Failed to start ipc_service: {}", served.error().message);
    return false;
  }
  return true;
}

int service_main(const std::vector<std::string>& args) {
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
  zev_common::config::setup_logging("service", false);
  return start_service_entry() ? 0 : 1;
}

}  // namespace service
