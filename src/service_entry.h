#pragma once
// The start-up of the root service: command line, custom-client settings,
// logging, the updater thread and the protected IPC endpoint "_service",
// which the main thread serves until it fails.
#include <string>
#include <vector>

namespace service {

// The program entry. `args` are the process arguments, the program path
// first. "--write-plists" as the second argument writes the launchd property
// lists and ends: status 0 on success, 1 (with a line on standard error) on
// failure. Otherwise serves until the IPC endpoint fails and then ends the
// process itself with status 1, its log flushed and no static destructor run
// under the threads that are still going.
int service_main(const std::vector<std::string>& args);

// Starts the updater thread and serves "_service" on the calling thread;
// false when the endpoint ended with an error (logged).
bool start_service_entry();

}  // namespace service
