/*
 * Decides whether the process at the other end of a socket runs an acceptable executable.
 * check_peer_executable resolves both paths and accepts equal ones; on the "_service" channel it
 * falls back to service_pair_matches, which compares folders and file names.
 */
#include "ipc/unix_credentials/unix_credentials.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "zev_common/config/paths.h"
#include "zev_common/utf8_text.h"

namespace ipc {

namespace {

// Only A to Z change, whatever the locale; other bytes must match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// A name that is not text never passes: it cannot be the application's.
// "service" is what launchd starts; it runs "service-daemon" beside it, which
// is the executable the running service reports as its own.
bool is_service_name(const std::filesystem::path& file, std::string_view app_name) {
  const std::string name = file.filename().native();
  if (name.empty() || !zev_common::is_valid_utf8(name)) return false;
  return equals_ascii_ignoring_case(name, app_name) || equals_ascii_ignoring_case(name, "service") ||
         equals_ascii_ignoring_case(name, "service-daemon");
}

}  // namespace

bool service_pair_matches(const std::filesystem::path& peer, const std::filesystem::path& own,
                          std::string_view app_name) {
  if (!peer.has_parent_path() || !own.has_parent_path()) return false;
  // The folders are compared as written, so both paths must already be canonical.
  if (peer.parent_path() != own.parent_path()) return false;
  // With the name "App", /opt/app/App and /opt/app/service match; /opt/app/other matches neither
  // name and fails.
  return is_service_name(peer, app_name) && is_service_name(own, app_name);
}

zev_common::Status check_peer_executable(std::optional<int32_t> peer_pid, std::string_view channel) {
  // An unknown pid is refused, not let through.
  if (!peer_pid) return zev_common::fail(fmt::format("Failed to resolve peer pid on ipc channel '{}'", channel));
  auto peer = peer_executable_path(*peer_pid);
  if (!peer) return std::unexpected(std::move(peer.error()));
  auto own = current_executable_path();
  if (!own) return std::unexpected(std::move(own.error()));
  if (*peer == *own) return {};
  // Reached only when the paths differ, and other channels get no such exception.
  if (channel == "_service" && service_pair_matches(*peer, *own, zev_common::config::APP_NAME())) return {};
  return zev_common::fail(fmt::format(
      "Peer executable path mismatch on ipc channel '{}': peer_pid={}, peer_exe='{}', current_exe='{}'", channel,
      *peer_pid, peer->native(), own->native()));
}

}  // namespace ipc
