#pragma once
// The files of an IPC endpoint: the folder that holds its socket, the socket
// entry and the pid file beside it. Every step goes through one descriptor of
// the folder, opened without following links, so that an entry planted by
// another user is never followed and root never writes through one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zev_common/lib/unique_fd.h"
#include "zev_common/result.h"

namespace ipc {

inline constexpr std::string_view kLogIpcFs = "service::ipc::ipc_fs";

// "_service" and every postfix that begins "_uinput_": endpoints that other
// users reach in a folder of their own ("/tmp/<app>-service").
bool is_service_scoped(std::string_view postfix);
// 0711 for a service-scoped endpoint's folder, else 0700.
uint32_t ipc_folder_mode(std::string_view postfix);
// 0666 for a service-scoped endpoint's socket, else 0600.
uint32_t ipc_socket_mode(std::string_view postfix);

// The checked folder of one endpoint.
struct IpcParent {
  zev_common::UniqueFd fd;
  std::string folder;     // for messages and the bind
  std::string entry;      // "ipc" + postfix
  bool repaired = false;  // its mode was reset
  std::string moved_aside;  // where a foreign entry of the folder's name went
};

// Opens (creating when missing) the folder of the socket `socket_path`: it
// must be a real directory owned by the effective uid; its mode is reset to
// ipc_folder_mode(postfix). Root moves whatever else stands under the
// folder's name (another user's folder, a link, a file) aside, untouched and
// unfollowed, to a fresh random name beside it, and makes the folder anew. Errors: PermissionDenied for another owner or a
// non-directory, InvalidInput for a path without a folder or entry name, else
// the system's error; each with the text that names the step.
zev_common::Result<IpcParent> open_ipc_parent(std::string_view postfix,
                                              const std::string& socket_path);

// Removes the entry `entry` of the folder open at `folder_fd` when it is a
// socket of the effective uid (the one a dead server left), a regular file or
// an empty directory; no entry is success. A link or another user's socket is
// refused and left as it is; a directory that holds something fails to go.
// `folder` serves the messages only.
zev_common::Status scrub_ipc_parent_entry(int folder_fd, const std::string& folder,
                                          const std::string& entry);

// The process id in the pid file `entry` of the folder: a regular file of at
// most 64 bytes holding a decimal number above 0, white space around it
// allowed. nullopt for anything else.
std::optional<int32_t> read_ipc_pid_file(int folder_fd, const std::string& entry);

// Writes this process's id (decimal, no line feed) into the pid file `entry`
// of the folder, mode 0600. The file is created anew; an earlier pid file of
// this user with no other link is replaced, while a link, a file of another
// user or one with further hard links is refused and left untouched.
zev_common::Status write_ipc_pid_file(int folder_fd, const std::string& folder,
                                      const std::string& entry);

}  // namespace ipc
