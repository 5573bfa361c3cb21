#pragma once
// The modules that the message handler hands work to but that live outside
// the IPC code: the trusted-device grant store and its management, and the
// neighbours of the user's server process (rendezvous latency test,
// side-switch grant registration, privacy mode, held keys, the application
// quit). Each is a process-wide function slot with a default, so that the
// handler runs before those modules are linked in; set the slots once at
// start-up, before the first connection is served.
//
// WIRING: the trusted-device library replaces every TrustedDeviceHooks slot
// with its own task (store_synced_config_task, trusted_device_management_task,
// set_permanent_password_task, set_salt_task, on_trusted_device_options_changed).
// Until then the defaults store what the store alone can store and never
// take over or hand out trusted-device grants.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

#include "ipc/data.h"
#include "zev_common/result.h"

namespace ipc {

struct TrustedDeviceHooks {
  // Runs on the worker pool, under the trusted-device storage lock taken
  // before any lock of the configuration store: stores both records, and the
  // grant fields of the second only while the authentication settings in
  // memory and on disk agree.
  // Default: set_config, then set_config2 (whose store keeps the grant
  // fields found on disk); the received grant fields are not taken over.
  std::function<zev_common::Status(ConfigRecord, Config2Record)> store_synced_config;

  // Runs on the worker pool: a management command and its reply.
  // Default: the error kTrustedDevicesUnavailable.
  std::function<zev_common::Result<TrustedDeviceReply>(TrustedDeviceCommand)> management;

  // Runs on the worker pool: stores a permanent password (rebinding the
  // grants when the effective password changes); whether it was applied.
  // `would_change` is the handler's finding before the task ran.
  // Default: store_permanent_password.
  std::function<zev_common::Result<bool>(std::string password, bool would_change)>
      set_permanent_password;

  // Runs on the worker pool: stores a salt (rebinding the grants when it
  // differs); `changed` is the handler's finding before the task ran.
  // Default: set_salt.
  std::function<zev_common::Status(std::string salt, bool changed)> set_salt;

  // Awaited on the handler's thread; does its blocking work on the worker
  // pool itself. Stores `options` as the new option set, keeping the stored
  // "reg_recovery" that the map lacks, and brings the grants in line.
  // Default: set_options_keeping_reg_recovery on the pool.
  std::function<boost::asio::awaitable<zev_common::Status>(const TextMap& options)> options_changed;
};

inline constexpr std::string_view kTrustedDevicesUnavailable = "Trusted devices are not available";

// The process's slots, filled with the defaults on first use.
TrustedDeviceHooks& trusted_device_hooks();
TrustedDeviceHooks default_trusted_device_hooks();

struct NeighbourHooks {
  // Run on a new detached thread: measures the rendezvous servers.
  std::function<void()> test_rendezvous_servers;
  // Starts the registration of a side-switch grant for the UUID text; returns at once.
  std::function<void(std::string uuid)> spawn_switch_grant_registration;
  // Switches the privacy-mode implementation to the one the option names.
  std::function<void(std::string key)> switch_privacy_mode_impl;
  // Turns the current privacy mode off for connection 0, as ended by the peer.
  std::function<void()> privacy_mode_turn_off_current;
  // Releases every key the input service still holds down.
  std::function<void()> fix_key_down_timeout_at_exit;
  // Asks the application to terminate.
  std::function<void()> quit_app;
};

// Defaults: nothing happens (the modules are not part of this program).
NeighbourHooks& neighbour_hooks();

}  // namespace ipc
