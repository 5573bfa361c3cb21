/*
 * Serves one connection in a single loop: each received message is moved into the loop, given to
 * the handler and awaited to its end before the next read, so one connection's messages are
 * handled strictly in turn.
 */
#include "ipc/ipc_connection_task.h"

#include <utility>
#include <variant>

#include "ipc/ipc_auth.h"
#include "ipc/unix_credentials/unix_credentials.h"
#include "zev_common/logger.h"

namespace ipc {

asio::awaitable<void> ipc_connection_task(IpcConnection connection, std::string postfix,
                                          MessageHandler handle) {
  const bool protected_endpoint = postfix == "_service";
  while (true) {
    auto received = co_await ipc_next(connection);
    if (!received) {
      ZEV_TRACE(kLogIpc, "ipc '{}' connection closed: {}", postfix, received.error().message);
      co_return;
    }
    // The frame has been consumed whole, so reading on starts cleanly at the next one.
    if (!*received) {
      if (protected_endpoint) co_return;
      continue;
    }
    Data message = std::move(**received);
    if (protected_endpoint) {
      if (!std::holds_alternative<data::SyncConfig>(message)) {
        ZEV_WARN(kLogIpc,
                 "Rejected non-sync data on protected _service IPC channel: postfix={}, "
                 "data_kind=Discriminant({}), "
                 "peer_uid={}",
                 postfix, message.index(), optional_text(ipc_peer_uid(connection.native_handle())));
        co_return;
      }
      // Asked again for each message, and only after the cheaper test of its type.
      if (!co_await check_sync_client(connection.native_handle())) co_return;
    }
    co_await handle(connection, message);
  }
}

}  // namespace ipc
