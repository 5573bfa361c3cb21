#pragma once
// The message handler of the IPC endpoints: answers queries, applies writes
// and starts their effects, one message at a time per connection.
#include <boost/asio/awaitable.hpp>

#include "handler/handler_services.h"
#include "ipc/data.h"
#include "ipc/ipc_connection.h"
#include "ipc/ipc_connection_task.h"

namespace handler {

// Handles one message and sends at most one answer on the connection. Blocking
// work runs on the worker pool while the runtime serves other connections.
// A Close ends the process. A failed send is logged and not retried.
// `services` and `message` must outlive the handling; the caller's own copy
// of the message is handed over.
boost::asio::awaitable<void> ipc_handle(const HandlerServices& services, ipc::IpcConnection& connection,
                                        ipc::Data& message);

// ipc_handle as an endpoint's message handler; it keeps `services` for as
// long as any connection holds a copy of it.
ipc::MessageHandler message_handler(HandlerServices services);

}  // namespace handler
