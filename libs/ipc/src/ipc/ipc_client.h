#pragma once
// The client side of the IPC endpoints: connections that check who serves
// them, and the request exchanges with the user's server process.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zev_common/config/config2.h"
#include "zev_common/config/settings_maps.h"
#include "ipc/ipc_connection.h"
#include "zev_common/result.h"

namespace ipc {

struct IpcClientSettings {
  uint64_t exchange_connect_timeout_ms = 1000;  // connect of each request exchange
  uint64_t exchange_answer_timeout_ms = 1000;   // wait for the answer of each request exchange
  std::filesystem::path console_device = "/dev/console";
  // The folder of the installed application bundle whose main executable
  // must serve each logged-in user's endpoint.
  std::filesystem::path applications_folder = "/Applications";
};
IpcClientSettings& ipc_client_settings();

inline constexpr std::string_view kServicePeerNotRoot = "Unix IPC service peer is not root";
inline constexpr std::string_view kUnexpectedMainUid = "Unexpected main IPC server UID";
inline constexpr std::string_view kUnexpectedServerUid = "Unexpected IPC server UID";
inline constexpr std::string_view kUnsafeIpcFolder = "IPC socket folder is not the server's own";

// The socket folder of endpoint `postfix` must be a directory (not a link)
// owned by `owner` with the listener's mode for that postfix, so that nobody
// else can have placed or replaced the socket in it.
zev_common::Status check_ipc_folder(const std::string& folder, std::string_view postfix, uint32_t owner);

// The failure of ipc_connect_service: the connect itself failed (unavailable:
// nobody serves the endpoint), or the server was refused.
struct ServiceConnectError {
  bool unavailable = false;
  zev_common::Error error;
  // "Unavailable(<connect error>)" for an unavailable endpoint, else the refusal text.
  std::string debug() const;
};

// Connects to the "_service" endpoint and requires its server to run as root
// in a folder of root's with the service folder's mode.
asio::awaitable<std::expected<IpcConnection, ServiceConnectError>> ipc_connect_service(uint64_t timeout_ms);

// Whose server process root expects at the main endpoint: root's own, or the
// logged-in user's found by lookup_user_server_uid().
enum class MainServer : std::uint8_t { Own, LoggedInUser };

// Connects to the endpoint `postfix` of this user. "_service" is checked as
// ipc_connect_service does. Every other endpoint must be served under the uid
// whose folder it is (root for "_uinput_*", else this user) from that folder
// with the listener's owner and mode. As root, the main endpoint (empty
// postfix) is that of the uid `main_server` names, and must be served by this
// same executable.
asio::awaitable<zev_common::Result<IpcConnection>> ipc_connect_verified(uint64_t timeout_ms, std::string postfix,
                                                                        MainServer main_server = MainServer::Own);

// The uid of the user whose "--server" process serves the main endpoint.
zev_common::Result<uint32_t> lookup_user_server_uid();
// The choice among the uids found: the only one; none: the console owner;
// several: the console owner when it is one of them.
zev_common::Result<uint32_t> choose_user_server_uid(std::vector<uint32_t> uids, std::optional<uint32_t> console_owner);

// Asks the user's server process for its options and keeps a copy; the local
// options on any failure. Never fails.
asio::awaitable<zev_common::config::OptionMap> ipc_fetch_options_async(MainServer main_server = MainServer::Own);

// The proxy setting and the value of the option "allow-websocket".
using SocksWsSettings = std::pair<std::optional<zev_common::config::Socks5Server>, std::string>;

// Asks the user's server process for its proxy and WebSocket settings and
// makes them this process's own; the local ones on any failure. Never fails.
asio::awaitable<SocksWsSettings> ipc_fetch_socks_ws_async(MainServer main_server = MainServer::Own);

// Asks the main endpoint of each user in `gui_uids`, in order, whether its
// server process is free of active connections; stops at the first that is
// not. True when all are (or the list is empty), false at the first that is
// not; an error when a user cannot be asked or answers out of turn.
asio::awaitable<zev_common::Result<bool>> query_user_active_connections(std::vector<uint32_t> gui_uids);

}  // namespace ipc
