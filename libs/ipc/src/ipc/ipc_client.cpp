/*
 * Opens connections to IPC servers, checks who is serving them, and runs short request-and-answer
 * exchanges over them. A verified connect chooses the user, derives socket path and expected uid
 * from it, connects, and then checks peer and folder before the caller can send anything. The two
 * fetch functions store a good answer in the local configuration and fall back to that
 * configuration on failure. The active-connection query reports each failure as an error instead,
 * since a guess there would mislead its caller.
 */
#include "ipc/ipc_client.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"
#include "ipc/unix_credentials/unix_credentials.h"

namespace ipc {

using zev_common::Error;
using zev_common::ErrorKind;
using zev_common::Result;
namespace config = zev_common::config;

namespace {

// The postfix is appended to the file name too: "_service" gives a path ending in "/ipc_service",
// the empty postfix one ending in "/ipc".
std::string main_endpoint_path(uint32_t uid, std::string_view postfix) {
  return config::ipc_socket_folder(uid, postfix) + "/ipc" + std::string(postfix);
}

// The uid the server of an endpoint runs under: root for the service's
// endpoints, else the user whose folder it is.
uint32_t expected_server_uid(std::string_view postfix, uint32_t user) {
  return config::ipc_postfix_is_service_scoped(postfix) ? 0 : user;
}

}  // namespace

zev_common::Status check_ipc_folder(const std::string& folder, std::string_view postfix, uint32_t owner) {
  const uint32_t mode =
      config::ipc_postfix_is_service_scoped(postfix) ? config::kServiceIpcFolderMode : config::kUserIpcFolderMode;
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a suitable directory is refused. The mask
  // 07777 includes the setuid, setgid and sticky bits and the match is exact: were 0700 expected,
  // 01700 would fail. A missing folder gives the same error as a wrong one.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner ||
      (st.st_mode & 07777) != mode) {
    return zev_common::fail(ErrorKind::PermissionDenied, fmt::format("{}: {}", kUnsafeIpcFolder, folder));
  }
  return {};
}

namespace {

// The peer must run under `uid`, and its socket must sit in a folder that only
// that uid can have filled. Another local user may have made the folder or
// bound the socket first; what such a server says is never used.
zev_common::Status verify_server(IpcConnection& connection, std::string_view postfix, uint32_t uid) {
  const auto peer_uid = ipc_peer_uid(connection.native_handle());
  if (!peer_uid || *peer_uid != uid) {
    if (postfix.empty()) return zev_common::fail(std::string(kUnexpectedMainUid));
    return zev_common::fail(fmt::format("{} on ipc channel '{}'", kUnexpectedServerUid, postfix));
  }
  return check_ipc_folder(config::ipc_socket_folder(uid, postfix), postfix, uid);
}

// One request and the next receive within the exchange time-outs; the answer
// or nothing on any failure.
asio::awaitable<std::optional<Data>> ask_main_endpoint(Data request, MainServer main_server) {
  // `request` is taken by value because the coroutine outlives the caller's full expression if it
  // is started later; a reference could dangle.
  const auto& settings = ipc_client_settings();
  auto connection = co_await ipc_connect_verified(settings.exchange_connect_timeout_ms, "", main_server);
  if (!connection) co_return std::nullopt;
  if (!co_await ipc_send(*connection, request)) co_return std::nullopt;
  auto answer = co_await ipc_next_timeout(*connection, settings.exchange_answer_timeout_ms);
  if (!answer) co_return std::nullopt;
  // A receive can succeed and still hold no message; that empty optional is passed on and looks
  // like any other failure to the caller.
  co_return std::move(*answer);
}

// The main executable of the installed application bundle, canonical.
std::optional<std::filesystem::path> installed_main_executable() {
  const std::string app = config::APP_NAME();
  std::error_code ec;
  // For an application named X this is X.app/Contents/MacOS/X below the configured folder.
  // canonical() resolves links and fails if the file does not exist, so without an installed
  // bundle no peer is accepted.
  auto path = std::filesystem::canonical(
      ipc_client_settings().applications_folder / (app + ".app") / "Contents" / "MacOS" / app, ec);
  if (ec) return std::nullopt;
  return path;
}

bool user_peer_accepted(IpcConnection& connection, uint32_t uid) {
  const auto peer_uid = ipc_peer_uid(connection.native_handle());
  const auto peer_pid = ipc_peer_pid(connection.native_handle());
  if (!peer_uid || !peer_pid || *peer_uid != uid) return false;
  auto peer = peer_executable_path(*peer_pid);
  auto expected = installed_main_executable();
  // Both paths must be known before they are compared; an unknown one refuses the peer.
  return peer && expected && *peer == *expected;
}

}  // namespace

IpcClientSettings& ipc_client_settings() {
  static IpcClientSettings settings;
  return settings;
}

// The "Unavailable" wrapper marks a failed connect, as opposed to a server that answered and was
// refused.
std::string ServiceConnectError::debug() const {
  if (unavailable) return "Unavailable(" + error.message + ")";
  return error.message;
}

// Sets `unavailable` to true only when the connect itself fails. A peer that is not root, or a
// wrong folder, gives false, and the connection is closed first.
asio::awaitable<std::expected<IpcConnection, ServiceConnectError>> ipc_connect_service(uint64_t timeout_ms) {
  auto connection = co_await ipc_connect(config::ipc_socket_path("_service"), timeout_ms);
  if (!connection) co_return std::unexpected(ServiceConnectError{true, std::move(connection.error())});
  const auto peer_uid = ipc_peer_uid(connection->native_handle());
  if (!peer_uid || *peer_uid != 0) {
    connection->close();
    co_return std::unexpected(ServiceConnectError{false, Error::general(std::string(kServicePeerNotRoot))});
  }
  if (auto folder = check_ipc_folder(config::ipc_socket_folder(0, "_service"), "_service", 0); !folder) {
    connection->close();
    co_return std::unexpected(ServiceConnectError{false, std::move(folder.error())});
  }
  co_return std::move(*connection);
}

asio::awaitable<Result<IpcConnection>> ipc_connect_verified(uint64_t timeout_ms, std::string postfix, MainServer main_server) {
  if (postfix == "_service") {
    auto connection = co_await ipc_connect_service(timeout_ms);
    if (!connection) co_return std::unexpected(std::move(connection.error().error));
    co_return std::move(*connection);
  }
  const uint32_t euid = ::geteuid();
  // Only root on the main endpoint has a choice of server. Root asking for LoggedInUser gets the
  // looked-up uid, say 501, and otherwise stays at 0; a process running as 501 uses 501 whatever
  // `main_server` says.
  const bool root_main = euid == 0 && postfix.empty();
  uint32_t user = euid;
  if (root_main && main_server == MainServer::LoggedInUser) {
    auto found = lookup_user_server_uid();
    if (!found) co_return std::unexpected(std::move(found.error()));
    user = *found;
  }
  const uint32_t expected_uid = expected_server_uid(postfix, user);
  auto connection =
      co_await ipc_connect(main_endpoint_path(user, postfix), timeout_ms, ipc_max_frame_length(postfix));
  if (!connection) co_return std::move(connection);
  // Runs before the connection is handed out, so no request reaches a server that fails the check.
  auto verified = verify_server(*connection, postfix, expected_uid);
  // Root also requires its main endpoint to be served by this same program.
  if (verified && root_main) verified = check_peer_executable(ipc_peer_pid(connection->native_handle()), "");
  if (!verified) {
    connection->close();
    co_return std::unexpected(std::move(verified.error()));
  }
  co_return std::move(connection);
}

// A single server uid wins even over a different console owner. With none running, the owner is
// the answer if known. With {501, 502}, owner 502 gives 502, while owner 503 or no owner is an
// error.
Result<uint32_t> choose_user_server_uid(std::vector<uint32_t> uids, std::optional<uint32_t> console_owner) {
  // Sorting has to come first: unique() removes only adjacent duplicates and binary_search() below
  // needs order. {501, 0, 501} becomes {0, 501}.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (uids.size() == 1) return uids.front();
  if (uids.empty()) {
    if (console_owner) return *console_owner;
    return zev_common::fail("No --server process found for user main IPC");
  }
  if (console_owner && std::binary_search(uids.begin(), uids.end(), *console_owner)) return *console_owner;
  return zev_common::fail("Multiple --server processes found for user main IPC");
}

// Searches for server processes by this program's own executable path, then lets the owner of the
// console device settle a tie.
Result<uint32_t> lookup_user_server_uid() {
  auto own = current_executable_path();
  if (!own) return std::unexpected(std::move(own.error()));
  auto uids = server_process_uids(*own);
  if (!uids) return std::unexpected(std::move(uids.error()));
  return choose_user_server_uid(std::move(*uids), file_owner_uid(ipc_client_settings().console_device));
}

asio::awaitable<config::OptionMap> ipc_fetch_options_async(MainServer main_server) {
  auto answer = co_await ask_main_endpoint(data::Options{}, main_server);
  if (answer) {
    // An answer of another type, or an Options message without a value, falls through to the local
    // options at the end.
    if (auto* options = std::get_if<data::Options>(&*answer); options && options->value) {
      config::OptionMap map(options->value->begin(), options->value->end());
      config::set_options(map);
      co_return map;
    }
  }
  co_return config::get_options();
}

asio::awaitable<SocksWsSettings> ipc_fetch_socks_ws_async(MainServer main_server) {
  auto answer = co_await ask_main_endpoint(data::SocksWs{}, main_server);
  if (answer) {
    if (auto* socks_ws = std::get_if<data::SocksWs>(&*answer); socks_ws && socks_ws->value) {
      // The message reader already refused a proxy record that does not read.
      auto& [socks, allow_websocket] = *socks_ws->value.value();
      // Both settings are stored before the return, because the return moves `socks` out of the
      // answer that these references point into.
      config::set_socks(socks);
      config::set_option("allow-websocket", allow_websocket);
      co_return SocksWsSettings{std::move(socks), allow_websocket};
    }
  }
  co_return SocksWsSettings{config::get_socks(), config::get_option("allow-websocket")};
}

// True means that each listed user's server reported no active connections; an empty list is
// therefore true as well.
asio::awaitable<Result<bool>> query_user_active_connections(std::vector<uint32_t> gui_uids) {
  const auto& settings = ipc_client_settings();
  for (const uint32_t uid : gui_uids) {
    // Uses the plain connect because the target is the given uid, which ipc_connect_verified() has
    // no parameter for. The peer check that follows takes its place and must precede the send.
    auto connection = co_await ipc_connect(main_endpoint_path(uid, ""), settings.exchange_connect_timeout_ms);
    if (!connection) {
      co_return zev_common::fail(fmt::format("IPC connection failed for uid {}: {}", uid, connection.error().message));
    }
    if (!user_peer_accepted(*connection, uid)) co_return zev_common::fail(fmt::format("Rejected user IPC peer for uid {}", uid));
    if (auto sent = co_await ipc_send(*connection, data::HasNoActiveConns{}); !sent) {
      co_return zev_common::fail(fmt::format("IPC send failed for uid {}: {}", uid, sent.error().message));
    }
    auto answer = co_await ipc_next_timeout(*connection, settings.exchange_answer_timeout_ms);
    if (!answer) {
      // A closed connection gets its own wording so that callers can tell it from other receive
      // failures.
      if (answer.error().message == kResetByPeer) {
        co_return zev_common::fail(fmt::format("active-connection IPC closed for uid {}", uid));
      }
      co_return zev_common::fail(fmt::format("active-connection IPC failed for uid {}: {}", uid, answer.error().message));
    }
    // No message, a message of another type and a reply without a value all end in the same error,
    // so silence is not taken for "no connections".
    const auto* reply = *answer ? std::get_if<data::HasNoActiveConns>(&**answer) : nullptr;
    if (!reply || !reply->value) {
      co_return zev_common::fail(fmt::format("unexpected active-connection IPC response for uid {}", uid));
    }
    // The first user with active connections settles the result: for {501, 502}, a false from 501
    // returns at once and 502 is not asked, so a failure there would go unnoticed.
    if (!*reply->value) co_return false;
  }
  co_return true;
}

}  // namespace ipc
