#pragma once
// The launchd property lists of the application: the per-user agent that
// starts the application with --server and the root daemon that starts the
// service, rendered from the embedded templates for the running application's
// name and bundle, and written atomically.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zev_common/result.h"

namespace macos_integration {

// The fixed organisation part of labels and property-list file names.
inline constexpr std::string_view kLaunchdLabelPrefix = "com.tallowmere.";

// "com.tallowmere." + app name + "_service" / "_server".
std::string daemon_label(std::string_view app_name);
std::string agent_label(std::string_view app_name);

struct LaunchdFolders {
  std::filesystem::path launch_daemons = "/Library/LaunchDaemons";
  std::filesystem::path launch_agents = "/Library/LaunchAgents";
};

// The daemon's and the agent's property-list files: label + ".plist".
std::filesystem::path daemon_plist_path(const LaunchdFolders& folders, std::string_view app_name);
std::filesystem::path agent_plist_path(const LaunchdFolders& folders, std::string_view app_name);

// The identifier of the bundle that holds the executable (the running one when
// empty): "CFBundleIdentifier" of <bundle>/Contents/Info.plist for an
// executable in <bundle>/Contents/MacOS/. Nothing when the executable is not
// in a bundle or its information file names no identifier.
std::optional<std::string> main_bundle_identifier(const std::filesystem::path& executable = {});

// Rewrites the template placeholders, in this order and from left to right:
// "com.tallowmere.corvalis" -> the bundle identifier (when one is given),
// "corvalis" -> the application name in lower case, "Corvalis" -> the name.
std::string correct_app_name(std::string_view text,
                             const std::optional<std::string>& bundle_identifier,
                             std::string_view app_name);
// The same for the running bundle and APP_NAME.
std::string correct_app_name(std::string_view text);

// Runs `ls <option> /dev/console` (found on PATH) and returns the third field
// of the first output line that has at least three: the owner's name, or with
// "-n" the owner's numeric user ID. Empty when there is none or ls cannot run.
std::string console_owner_name(std::string_view option);

// Writes `bytes` to a temporary file beside `path` (path + ".tmp." + process
// ID, created exclusively), gives it mode 0644 whatever the umask, flushes it
// to stable storage and renames it over `path`. On failure the temporary file
// is removed, `path` is untouched and the error is the operating system's.
zev_common::Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

struct WritePlistsSettings {
  LaunchdFolders folders;
  // The executable whose bundle identifier goes into the lists; empty: the
  // running one.
  std::filesystem::path executable;
};

// The entry of `service --write-plists`: renders the daemon and the agent
// property lists for APP_NAME (call it after the custom-client settings are
// loaded) and writes them, daemon first, with write_file_atomically. The name
// and the bundle identifier are XML-escaped in the lists. Errors:
// "daemon.plist not found in embedded resources", "Failed to read
// daemon.plist" (and the same for agent.plist), or the operating system's
// error of the failed write; a daemon file already written stays. Logs
// nothing on failure: the caller prints "Failed to write plists: " + message
// to standard error and exits with status 1.
zev_common::Status write_plists(const WritePlistsSettings& settings = {});

}  // namespace macos_integration
