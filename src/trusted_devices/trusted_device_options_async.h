#pragma once
// The Options write as the IPC handler awaits it: the policy-change hint is
// taken on the handler's thread, the work runs on the worker pool.
#include <boost/asio/awaitable.hpp>

#include <utility>

#include "ipc/blocking_pool.h"
#include "trusted_devices/trusted_device_options.h"

namespace trusted_devices {

// Completes with apply_trusted_device_options' result; a task that ends with
// an exception completes with an error.
inline boost::asio::awaitable<zev_common::Status> on_trusted_device_options_changed(
    OptionMap options) {
  const bool hint = trusted_device_options_change_hint(options);
  // A named task: GCC 12 destroys a capturing temporary inside co_await twice.
  auto task = [options = std::move(options), hint]() mutable {
    return apply_trusted_device_options(std::move(options), hint);
  };
  co_return co_await ipc::run_blocking(std::move(task));
}

}  // namespace trusted_devices
