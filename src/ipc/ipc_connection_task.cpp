/*
 * Serves one IPC connection from its first message to its end. ipc_connection_task owns the
 * connection and loops: ipc_next yields a message, the rules of the endpoint are applied, and
 * ipc_handle gets the message and may send an answer. On the protected endpoint a message must
 * pass two tests before it is handled, its kind and then its client. Each step is awaited before
 * the next read, so messages are handled in the order they arrive.
 */
#include "ipc/ipc_connection_task.h"

#include <utility>
#include <variant>

#include "ipc/blocking_pool.h"
#include "ipc/ipc_auth.h"
#include "ipc/unix_credentials/unix_credentials.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/logger.h"

namespace ipc {

namespace {

namespace config = zev_common::config;

// The service's own records for a client that asks for them; the second one
// without "reg_recovery", which belongs to this machine alone.
asio::awaitable<Data> sync_config_answer() {
  auto copy = co_await run_blocking([] { return config::config2_for_sync(); });
  if (!copy) co_return data::SecurityConfigError{copy.error().message};
  copy->options.erase("reg_recovery");
  co_return data::SyncConfig{
      Boxed<SyncConfigPair>(SyncConfigPair{config::get_config(), std::move(*copy)})};
}

}  // namespace

asio::awaitable<void> ipc_handle(IpcConnection& connection, Data message) {
  std::optional<Data> answer;
  // A SyncConfig without a value is the request for the records; one that carries a value gets no
  // answer here.
  if (auto* sync = std::get_if<data::SyncConfig>(&message); sync && !sync->value)
    answer = co_await sync_config_answer();
  if (!answer) co_return;
  if (auto sent = co_await ipc_send(connection, *answer); !sent) {
    ZEV_DEBUG(kLogIpc, "{}, {}:{}", sent.error().message, __FILE__, __LINE__);
  }
}

asio::awaitable<void> ipc_connection_task(IpcConnection connection, std::string postfix) {
  const bool protected_endpoint = postfix == "_service";
  while (true) {
    auto received = co_await ipc_next(connection);
    if (!received) {
      ZEV_TRACE(kLogIpc, "ipc '{}' connection closed: {}", postfix, received.error().message);
      co_return;
    }
    // The read worked but the frame held no message: an ordinary endpoint drops it and reads on.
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
      // The client is checked again for each message, not once per connection, and before the
      // handler sees anything.
      if (!co_await check_sync_client(connection.native_handle())) co_return;
    }
    co_await ipc_handle(connection, std::move(message));
  }
}

}  // namespace ipc
