#pragma once
// What this process is, from its command line: the user's server process
// ("--server" first), or a main process (no first argument, or one that is
// no switch). The service, started without arguments, is a main process.
#include <string>
#include <vector>

namespace common {

// Both computed once, at the first use, from the process's arguments.
bool is_server_process();
bool is_main_process();

// The rules, on a given argument vector (program path first).
bool is_server_process_args(const std::vector<std::string>& args);
bool is_main_process_args(const std::vector<std::string>& args);

// The login name of the effective user, or "Unknown".
std::string console_user_name();

}  // namespace common
