#pragma once
// The modules that the message handler hands work to but that live outside
// it: the trusted-device grant store and its management, and the neighbours
// of the user's server process (rendezvous latency test, side-switch grant
// registration, privacy mode, held keys, the application quit). The program
// that serves an endpoint fills one HandlerServices with the modules it is
// built with and gives it to the handler; every member starts with a default,
// so a program leaves alone what it does not have.
//
// The service fills every TrustedDeviceServices member with the trusted-device
// library's task (store_synced_config_task, trusted_device_management_task,
// set_permanent_password_task, set_salt_task,
// on_trusted_device_options_changed). Without them the defaults store what
// the store alone can store and never take over or hand out trusted-device
// grants.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "ipc/data.h"
#include "zev_common/result.h"

namespace handler {

inline constexpr std::string_view kTrustedDevicesUnavailable = "Trusted devices are not available";

// The defaults of TrustedDeviceServices: the configuration store alone.
namespace store_only {
// set_config, then set_config2 (whose store keeps the grant fields found on
// disk); the received grant fields are not taken over.
zev_common::Status store_synced_config(ipc::ConfigRecord config, ipc::Config2Record config2);
// The error kTrustedDevicesUnavailable.
zev_common::Result<ipc::TrustedDeviceReply> management(ipc::TrustedDeviceCommand command);
// store_permanent_password.
zev_common::Result<bool> set_permanent_password(std::string password, bool would_change);
// set_salt.
zev_common::Status set_salt(std::string salt, bool changed);
// set_options_keeping_reg_recovery on the worker pool.
boost::asio::awaitable<zev_common::Status> options_changed(const ipc::TextMap& options);
}  // namespace store_only

struct TrustedDeviceServices {
  // Runs on the worker pool, under the trusted-device storage lock taken
  // before any lock of the configuration store: stores both records, and the
  // grant fields of the second only while the authentication settings in
  // memory and on disk agree.
  std::function<zev_common::Status(ipc::ConfigRecord, ipc::Config2Record)> store_synced_config =
      store_only::store_synced_config;

  // Runs on the worker pool: a management command and its reply.
  std::function<zev_common::Result<ipc::TrustedDeviceReply>(ipc::TrustedDeviceCommand)> management =
      store_only::management;

  // Runs on the worker pool: stores a permanent password (rebinding the
  // grants when the effective password changes); whether it was applied.
  // `would_change` is the handler's finding before the task ran.
  std::function<zev_common::Result<bool>(std::string password, bool would_change)>
      set_permanent_password = store_only::set_permanent_password;

  // Runs on the worker pool: stores a salt (rebinding the grants when it
  // differs); `changed` is the handler's finding before the task ran.
  std::function<zev_common::Status(std::string salt, bool changed)> set_salt = store_only::set_salt;

  // Awaited on the handler's thread; does its blocking work on the worker
  // pool itself. Stores `options` as the new option set, keeping the stored
  // "reg_recovery" that the map lacks, and brings the grants in line.
  std::function<boost::asio::awaitable<zev_common::Status>(const ipc::TextMap& options)>
      options_changed = store_only::options_changed;
};

// Defaults: nothing happens (the modules are not part of the program).
struct NeighbourServices {
  // Run on a new detached thread: measures the rendezvous servers.
  std::function<void()> test_rendezvous_servers = [] {};
  // Starts the registration of a side-switch grant for the UUID text; returns at once.
  std::function<void(std::string uuid)> spawn_switch_grant_registration = [](std::string) {};
  // Switches the privacy-mode implementation to the one the option names.
  std::function<void(std::string key)> switch_privacy_mode_impl = [](std::string) {};
  // Turns the current privacy mode off for connection 0, as ended by the peer.
  std::function<void()> privacy_mode_turn_off_current = [] {};
  // Releases every key the input service still holds down.
  std::function<void()> fix_key_down_timeout_at_exit = [] {};
  // Asks the application to terminate.
  std::function<void()> quit_app = [] {};
};

struct HandlerServices {
  TrustedDeviceServices trusted_devices;
  NeighbourServices neighbours;
};

}  // namespace handler
