#pragma once
// The update transaction script: rendered from its embedded template, written
// into the install work folder and run by /bin/bash in a process group of its
// own, so that it outlives the service, whose daemon it stops.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zev_common/result.h"

namespace macos_integration {

// What one transaction works on. Every path must be absolute.
struct UpdateScriptInputs {
  std::string app_name;
  // Users whose agent is stopped and started again; 0 stands for the login
  // window. At least one.
  std::vector<uint32_t> agent_uids;
  std::string agent_label;
  std::string daemon_label;
  std::filesystem::path agent_plist;
  std::filesystem::path daemon_plist;
  std::filesystem::path work_dir;
  // The installed bundle, "/Applications/" + app name + ".app".
  std::filesystem::path app_path;
  std::filesystem::path daemon_plist_backup;
  std::filesystem::path agent_plist_backup;
  // The bundle taken out of the disk image.
  std::filesystem::path extracted_bundle;
};

// Where the script finds its tools and the system's files, and how long it
// waits.
struct UpdateScriptSettings {
  // PATH of the script: every tool (launchctl, pgrep, ps, kill, ditto, ...)
  // is taken from here.
  std::string tool_path = "/usr/bin:/bin:/usr/sbin:/sbin";
  // Touched by a rollback; the updater waits longer while it exists.
  std::filesystem::path failure_marker = "/var/root/.corvalisupdate_failed";
  // Folder of the IPC socket folders ("<app>-service", "<app>-<uid>").
  std::filesystem::path socket_root = "/tmp";
  // Rounds of every wait, the pause between rounds and the pause between a
  // positive check and its confirmation.
  int wait_rounds = 30;
  std::chrono::milliseconds round_pause{1000};
  std::chrono::milliseconds confirm_pause{2000};
  // Rounds the new service gets for --write-plists before it is stopped.
  int write_plists_rounds = 60;
};

// The file name of the script in the work folder.
inline constexpr std::string_view kUpdateScriptName = "corvalis_update.sh";

// The rule every application name in the script's paths and commands must
// pass: a letter, digit or "_" first, then letters, digits, "_" and "-".
zev_common::Status validate_app_name(std::string_view name);

// The script text: the template with one quoted shell assignment per input
// and setting. Fails when the name breaks validate_app_name, no user is
// given, a path is not absolute or holds a line break, or a count or pause
// is not positive.
zev_common::Result<std::string> render_update_script(const UpdateScriptInputs& inputs,
                                                     const UpdateScriptSettings& settings = {});

// Creates work_dir/corvalis_update.sh exclusively (never over an existing
// file or link), readable and runnable by its owner only, with `text`.
zev_common::Result<std::filesystem::path> write_update_script(const std::filesystem::path& work_dir,
                                                              std::string_view text);

// Starts `bash script` with standard input, output and error on the null
// device, in a new process group, and returns without waiting. The caller
// may reap the returned process; the service does not.
zev_common::Result<pid_t> launch_update_script(const std::filesystem::path& script,
                                               const std::filesystem::path& bash = "/bin/bash");

}  // namespace macos_integration
