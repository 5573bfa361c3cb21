#pragma once
// Who may talk to an IPC endpoint. Admission runs once per accepted
// connection, before any byte of it is read; the sync-client check runs for
// every configuration synchronisation on the protected "_service" endpoint.
// Rejections are logged through per-site rate limits.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zev_common/config/log_throttle.h"
#include "zev_common/result.h"

namespace ipc {

inline constexpr std::string_view kLogIpc = "service::ipc";
inline constexpr std::string_view kLogIpcAuth = "service::ipc::ipc_auth";

// "Some(5)" or "None", the form optional values take in log lines.
template <class T>
std::string optional_text(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

// The rate limits of the rejection warnings, one per site, for the life of the process.
zev_common::config::LogThrottle& main_admission_throttle();
zev_common::config::LogThrottle& service_admission_throttle();
zev_common::config::LogThrottle& executable_mismatch_throttle();
zev_common::config::LogThrottle& sync_client_throttle();

// Admission of a connection on the endpoint `postfix`: the main endpoint
// (empty postfix) takes root, and this user when it runs this application
// (held to this very executable only while `installed_in_applications` says
// the program runs from the applications folder); the service-scoped
// endpoints take authorize_service_peer(); any other postfix takes everyone.
bool admit_ipc_peer(int socket_fd, std::string_view postfix,
                    const std::function<bool()>& installed_in_applications);

// Root or the console's owner, running this executable (or, on "_service",
// its companion named like the application, "service" or "service-daemon" in
// the same folder).
// Logs its own rejections.
bool authorize_service_peer(int socket_fd, std::string_view postfix);

// Whether the sender of a configuration synchronisation may have it: root,
// or the very process that serves the sending user's own main endpoint,
// which is reached within the configured time. The failure is the reason,
// already logged (rate-limited) as a rejection.
boost::asio::awaitable<zev_common::Status> check_sync_client(int socket_fd);

}  // namespace ipc
