#pragma once
// The task that owns one admitted IPC connection: it reads one message at a
// time, applies the rule of its endpoint and answers what this endpoint serves.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

#include "ipc/data.h"
#include "ipc/ipc_connection.h"

namespace ipc {

// What the program that serves an endpoint does with each message that goes
// through: it sends at most one answer on the connection. The message is the
// handler's to keep until its handling ends.
using MessageHandler = std::function<boost::asio::awaitable<void>(IpcConnection&, Data&)>;

// Runs until the connection ends or a rule ends it, handing each message that
// goes through to `handle`. On "_service" only a configuration
// synchronisation from a client that passes check_sync_client() goes through;
// any other message, or a frame that is no message, closes the connection.
boost::asio::awaitable<void> ipc_connection_task(IpcConnection connection, std::string postfix,
                                                 MessageHandler handle);

}  // namespace ipc
