#pragma once
// Where the root updater finds its files and tools, how it waits and whom it
// asks about logged-in users. The defaults are the system's; tests point them
// into temporary folders, at stand-in tools and at a clock of their own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/software_update.h"
#include "macos_integration/launchd_plists.h"
#include "macos_integration/update_script.h"
#include "updater/update_download.h"
#include "zev_common/config/paths.h"

namespace updater {

// The log target of the updater's modules.
inline constexpr std::string_view kLogUpdater = "service::updater";

struct RootUpdaterSettings {
  // Only the stock application updates itself this way; a custom client
  // that renames it never does.
  std::string stock_app_name = std::string(zev_common::config::kBuiltinAppName);

  // Scheduler files.
  std::filesystem::path failure_marker = "/var/root/.corvalisupdate_failed";
  std::filesystem::path lock_file = "/var/run/corvalis-update.lock";
  // The folder whose stale private work and download folders are swept.
  std::filesystem::path temp_folder = "/tmp";

  // Install.
  std::filesystem::path applications = "/Applications";
  macos_integration::LaunchdFolders launchd;
  std::string mktemp = "/usr/bin/mktemp";
  std::string work_dir_template = "/tmp/.corvalisupdate-root-XXXXXX";
  std::string mount_dir_template = "/tmp/.corvalismount-XXXXXX";
  std::string diskutil = "/usr/sbin/diskutil";
  std::string hdiutil = "/usr/bin/hdiutil";
  std::string ditto = "/usr/bin/ditto";
  std::string plist_buddy = "/usr/libexec/PlistBuddy";
  std::string chmod = "/bin/chmod";
  std::string who = "/usr/bin/who";
  std::string id = "/usr/bin/id";
  std::string launchctl = "/bin/launchctl";
  std::filesystem::path bash = "/bin/bash";
  macos_integration::UpdateScriptSettings script;
  // The operating system's major version; 0 where it cannot be told.
  std::function<int()> macos_major_version = [] { return 0; };

  // The version check and the download.
  common::SoftwareUpdateSettings version_check;
  DownloadSettings download;

  // Every wait of the updater goes through `sleep`, which returns only when
  // the whole time has passed; `now` is the wall clock that file times are
  // compared with.
  std::function<void(std::chrono::nanoseconds)> sleep = default_sleep;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Users with a GUI session, ascending; the platform's own list when empty.
  std::function<std::vector<uint32_t>()> gui_session_uids;

  static void default_sleep(std::chrono::nanoseconds duration);
};

}  // namespace updater
