// Peer credentials from SO_PEERCRED, executables from /proc/<pid>/exe.
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "ipc/unix_credentials/unix_credentials.h"

namespace ipc {

namespace {

std::optional<ucred> peer_credentials(int socket_fd) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  // The kernel writes back the length it filled in; any other length means the structure is not
  // complete.
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred)) {
    return std::nullopt;
  }
  return cred;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // Files under /proc report a size of 0, so the text is copied until end of file instead of by
  // size. An empty file gives an empty string, not nullopt.
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

// The real uid from the "Uid:" line of /proc/<pid>/status.
std::optional<uint32_t> process_uid(const std::filesystem::path& process_folder) {
  auto status = read_whole_file(process_folder / "status");
  if (!status) return std::nullopt;
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Uid:")) continue;
    // Starts just past "Uid:". In "Uid:\t1000\t1001\t1001\t1001" the tab is skipped and parsing
    // stops at the next one, giving 1000.
    std::size_t at = 4;
    while (at < line.size() && (line[at] == '\t' || line[at] == ' ')) ++at;
    uint32_t uid = 0;
    auto [end, ec] = std::from_chars(line.data() + at, line.data() + line.size(), uid);
    // No digits, or a number too large for 32 bits, counts as unreadable instead of as uid 0,
    // which would mean root.
    if (ec != std::errc() || end == line.data() + at) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

// An inode number is unique only within its device, so both must agree.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::optional<uint32_t> ipc_peer_uid(int socket_fd) {
  auto cred = peer_credentials(socket_fd);
  if (!cred) return std::nullopt;
  return static_cast<uint32_t>(cred->uid);
}

std::optional<int32_t> ipc_peer_pid(int socket_fd) {
  auto cred = peer_credentials(socket_fd);
  // Linux gives pid 0 for a peer that is not visible in this process's pid namespace.
  if (!cred || cred->pid <= 0) return std::nullopt;
  return static_cast<int32_t>(cred->pid);
}

zev_common::Result<std::filesystem::path> peer_executable_path(int32_t pid) {
  const std::filesystem::path link = fmt::format("/proc/{}/exe", pid);
  auto query_failed = [pid] { return zev_common::fail(fmt::format("Failed to query peer process path from pid {}", pid)); };
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
  if (ec || target.empty()) return query_failed();
  auto canonical = std::filesystem::canonical(target, ec);
  if (ec) {
    return zev_common::fail(fmt::format("Failed to canonicalize peer executable path '{}': {}", target.native(),
                                        ec.message()));
  }
  // A deleted executable reads as "<path> (deleted)", and a replaced one as
  // its old path: either way the file found there is not what the peer runs.
  struct stat running {};
  struct stat found {};
  // Calling stat on the /proc link reaches the file the process really runs, even when its path is
  // gone, while the canonical path reaches whatever lies there now. Comparing the two exposes a
  // replacement that the path text alone would hide.
  if (::stat(link.c_str(), &running) != 0 || ::stat(canonical.c_str(), &found) != 0 || !same_file(running, found)) {
    return query_failed();
  }
  return canonical;
}

zev_common::Result<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  // The link is read first so that a canonicalization failure can name the path it pointed to.
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return zev_common::fail(fmt::format("Failed to resolve current executable path: {}", ec.message()));
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) {
    return zev_common::fail(
        fmt::format("Failed to canonicalize current executable path '{}': {}", path.native(), ec.message()));
  }
  return canonical;
}

zev_common::Result<std::vector<uint32_t>> server_process_uids(const std::filesystem::path& own_exe) {
  std::vector<uint32_t> uids;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().native();
    // Only all-digit names are processes; /proc also holds entries such as "meminfo".
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
    // Processes come and go while the table is read: one that is gone is skipped.
    auto cmdline = read_whole_file(entry.path() / "cmdline");
    if (!cmdline) continue;
    std::vector<std::string_view> args;
    for (std::size_t at = 0; at < cmdline->size();) {
      // Arguments are separated by zero bytes. For "app\0--server\0", 13 bytes long, the ends are
      // 3 and 12 and the loop stops at 13. Without a final zero, find gives npos and min cuts it
      // to the size. The views point into cmdline and are valid only during this pass.
      const std::size_t end = std::min(cmdline->find('\0', at), cmdline->size());
      args.emplace_back(cmdline->data() + at, end - at);
      at = end + 1;
    }
    // Kernel threads have an empty command line, so they drop out here.
    if (args.size() < 2 || args[1] != "--server") continue;
    std::error_code link_ec;
    auto exe = std::filesystem::canonical(std::filesystem::read_symlink(entry.path() / "exe", link_ec), link_ec);
    // Compared as path text, so own_exe must be canonical already.
    if (link_ec || exe != own_exe) continue;
    auto uid = process_uid(entry.path());
    // Once a process has matched, an unreadable uid fails the whole call, so the caller does not
    // get a list that silently lacks a server.
    if (!uid) return zev_common::fail("Failed to read --server process uid");
    uids.push_back(*uid);
  }
  // Set when /proc could not be opened. The loop body keeps its own link_ec, so a vanished process
  // does not show up here.
  if (ec) return zev_common::fail(fmt::format("Failed to read the process table: {}", ec.message()));
  return uids;
}

std::optional<uint32_t> file_owner_uid(const std::filesystem::path& path) {
  struct stat st {};
  // This follows symbolic links, so the owner is that of the target.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint32_t>(st.st_uid);
}

}  // namespace ipc
