#pragma once
// The message handler of the IPC endpoints: answers queries, applies writes
// and starts their effects, one message at a time per connection.
#include <boost/asio/awaitable.hpp>

#include "ipc/data.h"
#include "ipc/ipc_connection.h"

namespace ipc {

// Handles one message and sends at most one answer on the connection. Blocking
// work runs on the worker pool while the runtime serves other connections.
// A Close ends the process. A failed send is logged and not retried.
// `message` must outlive the handling; the caller's own copy is handed over.
boost::asio::awaitable<void> ipc_handle(IpcConnection& connection, Data& message);

}  // namespace ipc
