/*
 * Supplies the default hooks and owns the one live set of each kind. The accessors return
 * references to function-local statics, so an assignment through them changes what every later
 * caller runs. Language rules make the first initialisation thread-safe, but not later replacement
 * of a slot.
 */
#include "ipc/handler_hooks.h"

#include "ipc/blocking_pool.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/options.h"
#include "zev_common/config/permanent_password/permanent_password.h"

namespace ipc {

namespace config = zev_common::config;

TrustedDeviceHooks default_trusted_device_hooks() {
  TrustedDeviceHooks hooks;
  hooks.store_synced_config = [](ConfigRecord c, Config2Record c2) -> zev_common::Status {
    config::set_config(std::move(c));
    config::set_config2(std::move(c2));
    return {};
  };
  hooks.management = [](TrustedDeviceCommand) -> zev_common::Result<TrustedDeviceReply> {
    return zev_common::fail(std::string(kTrustedDevicesUnavailable));
  };
  // Ignores the handler's finding and passes on the store's own result.
  hooks.set_permanent_password = [](std::string password, bool) -> zev_common::Result<bool> {
    return config::store_permanent_password(password);
  };
  hooks.set_salt = [](std::string salt, bool) -> zev_common::Status {
    config::set_salt(salt);
    return {};
  };
  hooks.options_changed = [](const TextMap& options) -> boost::asio::awaitable<zev_common::Status> {
    // Copies the map into the task, so the pool thread does not depend on the caller's reference.
    auto work = [options]() -> zev_common::Status {
      config::set_options_keeping_reg_recovery(config::OptionMap(options.begin(), options.end()));
      return {};
    };
    co_return co_await run_blocking(std::move(work));
  };
  return hooks;
}

TrustedDeviceHooks& trusted_device_hooks() {
  static TrustedDeviceHooks hooks = default_trusted_device_hooks();
  return hooks;
}

NeighbourHooks& neighbour_hooks() {
  // Filled by position in the order of the struct's members. A slot left out would be empty, and
  // calling it would throw std::bad_function_call.
  static NeighbourHooks hooks{
      [] {}, [](std::string) {}, [](std::string) {}, [] {}, [] {}, [] {},
  };
  return hooks;
}

}  // namespace ipc
