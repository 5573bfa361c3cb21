/*
 * Provides the stand-alone defaults for the trusted-device operations, which write to the
 * configuration store only and refuse management commands; options_changed() moves its own write
 * to the worker pool, while the others block the thread that calls them.
 */
#include "handler/handler_services.h"

#include <utility>

#include "ipc/blocking_pool.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/options.h"
#include "zev_common/config/permanent_password/permanent_password.h"

namespace handler::store_only {

namespace config = zev_common::config;

zev_common::Status store_synced_config(ipc::ConfigRecord c, ipc::Config2Record c2) {
  config::set_config(std::move(c));
  config::set_config2(std::move(c2));
  return {};
}

zev_common::Result<ipc::TrustedDeviceReply> management(ipc::TrustedDeviceCommand) {
  return zev_common::fail(std::string(kTrustedDevicesUnavailable));
}

zev_common::Result<bool> set_permanent_password(std::string password, bool) {
  return config::store_permanent_password(password);
}

zev_common::Status set_salt(std::string salt, bool) {
  config::set_salt(salt);
  return {};
}

boost::asio::awaitable<zev_common::Status> options_changed(const ipc::TextMap& options) {
  // The closure owns a copy of the options, so the worker does not depend on the caller's map
  // while the coroutine is suspended.
  auto work = [options]() -> zev_common::Status {
    config::set_options_keeping_reg_recovery(config::OptionMap(options.begin(), options.end()));
    return {};
  };
  co_return co_await ipc::run_blocking(std::move(work));
}

}  // namespace handler::store_only
