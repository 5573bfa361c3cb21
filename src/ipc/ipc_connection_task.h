#pragma once
// The task that owns one admitted IPC connection: it reads one message at a
// time, applies the rule of its endpoint and answers what this endpoint serves.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/ipc_connection.h"

namespace ipc {

// Runs until the connection ends or a rule ends it. On "_service" only a
// configuration synchronisation from a client that passes check_sync_client()
// goes through; any other message, or a frame that is no message, closes the
// connection.
boost::asio::awaitable<void> ipc_connection_task(IpcConnection connection, std::string postfix);

}  // namespace ipc
