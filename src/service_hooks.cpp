#include "service_hooks.h"

#include <boost/asio/io_context.hpp>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/api_server.h"
#include "common/server_latency.h"
#include "common/switch_grant.h"
#include "ipc/handler_hooks.h"
#include "privacy_mode/privacy_mode.h"
#include "server/input_service.h"
#include "trusted_devices/trusted_device_options_async.h"
#include "trusted_devices/trusted_devices.h"
#include "ui_interface/ui_cached_options.h"
#include "zev_common/logger.h"

namespace service {

namespace {

constexpr std::string_view kLogTarget = "service::platform";

// Runs `body` on a detached thread of its own; a thread that cannot be made
// is logged, never thrown into the handler.
template <class Body>
void detached(std::string_view what, Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    ZEV_ERROR(kLogTarget, "Failed to start {}: {}", what, e.code().message());
  }
}

}  // namespace

void install_service_hooks() {
  auto& trusted = ipc::trusted_device_hooks();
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

  auto& neighbours = ipc::neighbour_hooks();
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

  common::api_server_settings().cached_option = [](std::string_view key) {
    return ui_interface::ui_cached_option(key);
  };
  privacy_mode::privacy_mode_settings().cached_option = [](std::string key) {
    return ui_interface::ui_cached_option_owned(std::move(key));
  };
}

}  // namespace service
