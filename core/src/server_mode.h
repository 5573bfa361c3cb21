// The core's server mode ("--server"): the user's server process, without windows. It serves
// the user's main IPC endpoint, where the application's processes store their options and
// announce their sessions and where root asks for the options and for active connections, and
// it keeps the root service's copy of the configuration in step with the user's.
#pragma once

namespace corvalis_core {

// Runs the server process until SIGTERM or SIGINT and returns its exit status: 0 after a stop
// signal, and also when another live server process of this user serves the endpoint already;
// 1 when the endpoint cannot be served. Call it before any other thread starts.
int run_server_mode();

}  // namespace corvalis_core
