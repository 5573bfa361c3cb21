#pragma once
// The server side of an IPC endpoint: a listener on the endpoint's socket,
// set up so that nobody else can take the socket over, and the accept loop
// that admits each client and gives it a connection task of its own.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <functional>
#include <string>
#include <vector>

#include "ipc/ipc_connection_task.h"
#include "zev_common/result.h"

namespace ipc {

using IpcListener = boost::asio::local::stream_protocol::acceptor;

// What the program that serves an endpoint gives its server; the first two are required.
struct IpcEndpointServices {
  // Handles each message that goes through.
  MessageHandler handle;
  // Whether the program runs from the applications folder (admit_ipc_peer);
  // asked anew for each peer it matters to.
  std::function<bool()> installed_in_applications;
  // When set, started once on the endpoint's runtime as soon as its socket is
  // bound: work that needs the endpoint served, such as a peer that checks
  // back who serves it.
  std::function<boost::asio::awaitable<void>()> serving;
};

// Sets up the endpoint `postfix` for the effective user: its folder checked
// or created (ipc_fs.h), a live server left alone, a stale socket of a dead
// one removed, then the socket bound with its mode and the pid file written
// (best effort). Suspends only while it probes a server already at the path.
boost::asio::awaitable<zev_common::Result<IpcListener>> ipc_new_listener(std::string postfix);

// Whether a live server answers on the endpoint now; on "_service" the
// server must run as root and answer a configuration query.
boost::asio::awaitable<bool> ipc_server_alive_probe(std::string postfix);

// Accepts connections for as long as the listener lives, gives each admitted
// one (admit_ipc_peer) a connection task of its own and closes the others.
// Completes only when the listener is closed.
boost::asio::awaitable<zev_common::Status> ipc_accept_loop(IpcListener listener, std::string postfix,
                                                           IpcEndpointServices services);

// Runs the listener and the accept loop. Completes only when the listener
// cannot be set up, with that error.
boost::asio::awaitable<zev_common::Status> ipc_server_start(std::string postfix,
                                                            IpcEndpointServices services);

// Runs ipc_server_start on a runtime of its own on the calling thread and
// returns its error once it ends; the process stops when no runtime can be built.
zev_common::Status run_ipc_service(const std::string& postfix, IpcEndpointServices services);

// run_ipc_service that also ends when one of `stop_signals` arrives, and then
// gives that signal: accepting stops, the connections still open are
// dropped, and the endpoint's socket and pid file are removed if this call
// made them. The signals are unblocked on the calling thread once they are
// caught, so a caller that blocked them at start-up loses none.
zev_common::Result<int> run_ipc_service_until(const std::string& postfix, IpcEndpointServices services,
                                              const std::vector<int>& stop_signals);

}  // namespace ipc
