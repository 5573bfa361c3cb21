#pragma once
// Who is on the other end of a local socket, and whether it runs the same
// program as this process. The kernel calls live in the per-platform source.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "zev_common/result.h"

namespace ipc {

// The peer's uid; nullopt when the kernel does not tell.
std::optional<uint32_t> ipc_peer_uid(int socket_fd);
// The peer's process id; nullopt when the kernel does not tell or gives 0.
std::optional<int32_t> ipc_peer_pid(int socket_fd);

// The canonical path of the executable that process `pid` runs. Fails when
// the process cannot be inspected, or when that file is no longer what the
// process runs (deleted or replaced).
zev_common::Result<std::filesystem::path> peer_executable_path(int32_t pid);

// The canonical path of this process's executable.
zev_common::Result<std::filesystem::path> current_executable_path();

// Succeeds when the peer runs this process's executable. On the "_service"
// channel it also admits the pair of the application's main executable and
// the one named "service" (or "service-daemon", the program that "service"
// starts) side by side in one folder. `channel` is the
// endpoint postfix, named in the error texts.
zev_common::Status check_peer_executable(std::optional<int32_t> peer_pid, std::string_view channel);

// The rule of the "_service" channel for two canonical paths that differ.
bool service_pair_matches(const std::filesystem::path& peer, const std::filesystem::path& own,
                          std::string_view app_name);

// The uids of the processes other than this one that run `own_exe` (compared
// as canonical paths) with "--server" as their first argument, as found in the
// process table. A process whose executable cannot be resolved is skipped;
// one whose uid cannot be read fails with "Failed to read --server process uid".
zev_common::Result<std::vector<uint32_t>> server_process_uids(const std::filesystem::path& own_exe);

// The owner of a file (the console device); nullopt when it cannot be read.
std::optional<uint32_t> file_owner_uid(const std::filesystem::path& path);

}  // namespace ipc
