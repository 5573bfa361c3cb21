#pragma once
// Fixed durations of the server side of the IPC endpoints, in one place so
// that tests can shorten them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ipc {

struct IpcServerSettings {
  // Connect to, and answer from, a server found at the socket path at start-up.
  uint64_t alive_probe_connect_timeout_ms = 1000;
  uint64_t alive_probe_answer_timeout_ms = 1000;
  // Connect to the main endpoint of a sync client's user.
  uint64_t sync_client_probe_timeout_ms = 1000;
  // Least time between two written warnings of one rejection site.
  std::chrono::milliseconds admission_warning_interval{5000};
  std::chrono::milliseconds sync_client_warning_interval{5000};
  // Connections open at once on a service-scoped endpoint; one more is closed
  // as it is accepted. Each may hold a frame of up to a mebibyte.
  std::size_t max_service_connections = 32;
  // How long a frame begun on a service-scoped endpoint may take to arrive
  // whole; its connection is closed then.
  std::chrono::milliseconds service_frame_deadline{5000};
  // Wait after a failed accept before the next one.
  std::chrono::milliseconds accept_error_pause{100};
  // A Close in a main process: the pause before the application is opened
  // again, the pause before it is asked to quit, and the program that opens it.
  std::chrono::milliseconds close_relaunch_pause{1500};
  std::chrono::milliseconds close_quit_pause{300};
  std::string relaunch_program = "open";
};
IpcServerSettings& ipc_server_settings();

}  // namespace ipc
