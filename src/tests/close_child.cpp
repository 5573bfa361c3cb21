// A process that handles one Close message as the handler of its own main
// endpoint would, for the test that watches it end:
//   close_child <role> <app name> <relaunch program>
// where <role> is what the process's first argument is ("--server", or any
// word for a main process).
// HOME must be set. Exits only through the handler.
#include <cstdio>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include "handler/ipc_handler.h"
#include "ipc/ipc_server_settings.h"
#include "zev_common/config/paths.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  zev_common::config::set_app_name(argv[2]);
  auto& settings = ipc::ipc_server_settings();
  settings.relaunch_program = argv[3];
  settings.close_relaunch_pause = std::chrono::milliseconds(10);
  settings.close_quit_pause = std::chrono::milliseconds(10);
  boost::asio::io_context io;
  ipc::UnixSocket a(io), b(io);
  boost::asio::local::connect_pair(a, b);
  ipc::IpcConnection connection(std::move(b));
  ipc::Data close = ipc::data::Close{};
  const handler::HandlerServices services;
  boost::asio::co_spawn(io, handler::ipc_handle(services, connection, close), boost::asio::detached);
  io.run();
  std::puts("handler returned");
  return 0;
}
