/*
 * Decides whether the process at the other end of a socket may use an endpoint, from its uid, its
 * pid and the program it runs. Admission picks the rule by postfix: the main endpoint, the
 * service-scoped ones, or no check for the rest. The sync-client check is separate and connects
 * back to the user's main endpoint to see who answers there. Where a uid is checked, an unknown
 * one means refusal. Settings and throttles are process-wide objects created on first use.
 */
#include "ipc/ipc_auth.h"

#include <fmt/format.h>
#include <unistd.h>

#include "ipc/console_owner.h"
#include "ipc/ipc_connection.h"
#include "ipc/ipc_fs.h"
#include "ipc/ipc_server_settings.h"
#include "ipc/unix_credentials/unix_credentials.h"
#include "zev_common/config/paths.h"
#include "zev_common/logger.h"

namespace ipc {

namespace {

void warn_throttled(zev_common::config::LogThrottle& throttle, std::chrono::milliseconds interval,
                    const std::string& message) {
  // pass() yields a line only when one may be logged now; otherwise the warning is dropped here.
  if (auto line = throttle.pass(message, interval)) ZEV_WARN(kLogIpcAuth, "{}", *line);
}

bool authorize_main_peer(int socket_fd, const std::function<bool()>& installed_in_applications) {
  const auto peer_uid = ipc_peer_uid(socket_fd);
  const uint32_t server_uid = ::geteuid();
  bool admitted = false;
  // Root is admitted before the executable is looked at, and `installed_in_applications` is called
  // only for a peer with this process's own effective uid.
  if (peer_uid && *peer_uid == 0) {
    admitted = true;
  } else if (peer_uid && *peer_uid == server_uid) {
    // Outside the applications folder there is no fixed executable to hold
    // a peer to (a development build, a moved copy).
    admitted = !installed_in_applications() ||
               check_peer_executable(ipc_peer_pid(socket_fd), "");
  }
  if (!admitted) {
    warn_throttled(
        main_admission_throttle(), ipc_server_settings().admission_warning_interval,
        fmt::format("Rejected Unix main IPC connection: peer_uid={}, server_uid={}, peer_pid={}",
                    optional_text(peer_uid), server_uid, optional_text(ipc_peer_pid(socket_fd))));
  }
  return admitted;
}

}  // namespace

// Returns a mutable reference, and the checks read it when they run, so a changed value applies
// from the next check on.
IpcServerSettings& ipc_server_settings() {
  static IpcServerSettings settings;
  return settings;
}

// Kept apart from the other throttles so that a flood of rejections at one site does not silence
// the warnings of another.
zev_common::config::LogThrottle& main_admission_throttle() {
  static zev_common::config::LogThrottle throttle;
  return throttle;
}

zev_common::config::LogThrottle& service_admission_throttle() {
  static zev_common::config::LogThrottle throttle;
  return throttle;
}

zev_common::config::LogThrottle& executable_mismatch_throttle() {
  static zev_common::config::LogThrottle throttle;
  return throttle;
}

zev_common::config::LogThrottle& sync_client_throttle() {
  static zev_common::config::LogThrottle throttle;
  return throttle;
}

bool admit_ipc_peer(int socket_fd, std::string_view postfix,
                    const std::function<bool()>& installed_in_applications) {
  if (postfix.empty()) return authorize_main_peer(socket_fd, installed_in_applications);
  if (is_service_scoped(postfix)) return authorize_service_peer(socket_fd, postfix);
  return true;
}

bool authorize_service_peer(int socket_fd, std::string_view postfix) {
  const auto peer_pid = ipc_peer_pid(socket_fd);
  const auto peer_uid = ipc_peer_uid(socket_fd);
  const auto active_uid = console_owner_uid();
  // With console owner 501, peers 0 and 501 pass and 502 does not. With no known owner, only root
  // passes.
  const bool uid_allowed = peer_uid && (*peer_uid == 0 || (active_uid && *active_uid == *peer_uid));
  if (!uid_allowed) {
    warn_throttled(
        service_admission_throttle(), ipc_server_settings().admission_warning_interval,
        fmt::format("Rejected unauthorized connection on protected service-scoped IPC channel: "
                    "postfix={}, peer_uid={}, active_uid={}",
                    postfix, optional_text(peer_uid), optional_text(active_uid)));
    return false;
  }
  // Applies to root too, unlike on the main endpoint: the right uid alone is not enough here.
  if (auto same = check_peer_executable(peer_pid, postfix); !same) {
    warn_throttled(executable_mismatch_throttle(), ipc_server_settings().admission_warning_interval,
                   fmt::format("Rejected unauthorized connection on protected service-scoped IPC channel due to "
                               "executable mismatch: "
                               "postfix={}, peer_pid={}, err={}",
                               postfix, optional_text(peer_pid), same.error().message));
    return false;
  }
  return true;
}

boost::asio::awaitable<zev_common::Status> check_sync_client(int socket_fd) {
  // Logs and returns the same reason; the text is formatted before `reason` is moved into the
  // failure.
  auto reject = [](std::string reason) {
    warn_throttled(sync_client_throttle(), ipc_server_settings().sync_client_warning_interval,
                   fmt::format("Rejected service sync client: {}", reason));
    return zev_common::fail(std::move(reason));
  };
  // The peer's uid and pid are both read before the first suspension, so `socket_fd` is not
  // touched after the coroutine waits.
  const auto peer_uid = ipc_peer_uid(socket_fd);
  if (!peer_uid) co_return reject("Missing sync client UID");
  if (*peer_uid == 0) co_return zev_common::Status{};
  const auto peer_pid = ipc_peer_pid(socket_fd);
  if (!peer_pid) co_return reject("Missing sync client PID");

  // Only the server process of the user's own main endpoint may synchronise:
  // whoever answers there must be the client itself.
  const std::string path = zev_common::config::ipc_socket_folder(*peer_uid, "") + "/ipc";
  auto probe = co_await ipc_connect(path, ipc_server_settings().sync_client_probe_timeout_ms);
  if (!probe) co_return reject(probe.error().message);
  // The probe's peer has to be queried before close(), while the handle is still valid.
  const auto server_uid = ipc_peer_uid(probe->native_handle());
  const auto server_pid = ipc_peer_pid(probe->native_handle());
  probe->close();
  // Compares optionals whose client side is known to be set, so an unknown server uid or pid
  // counts as a mismatch. A client with pid 410 is refused when pid 300 serves the endpoint, even
  // under the same uid.
  if (server_uid != peer_uid || server_pid != peer_pid)
    co_return reject("Expected the user main IPC server");
  co_return zev_common::Status{};
}

}  // namespace ipc
